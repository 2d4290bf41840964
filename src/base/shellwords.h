#pragma once
// Reading a text into words as a POSIX shell reads a command line, without any expansion.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velk {

// The words of `s`: runs of Unicode white space separate words; '...' keeps everything inside as
// it is; "..." keeps everything but a backslash before $ ` " \ or a line break, which stands for
// that character (a line break then goes); elsewhere a backslash stands for the character after
// it. Quotes group and go: "a b" is one word a b, and "" an empty word. Nothing is expanded ($,
// *, ~ stay as written). Returns nullopt for a quote that is never closed, with `openAt` set to
// the byte offset of the opening quote.
std::optional<std::vector<std::string>> shellWords(std::string_view s, std::size_t* openAt = nullptr);

}  // namespace velk
