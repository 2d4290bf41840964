#pragma once
// UTF-8, velk's text everywhere, at the edges where the OS speaks something else. On Windows
// the system's own interfaces take UTF-16, and std::filesystem::path built from a narrow string
// reads it in the ANSI code page, which mangles every non-ASCII name.

#include <filesystem>
#include <string>
#include <string_view>

namespace velk::platform {

// UTF-8 text (a value from a file, an argument, an environment entry) as a path.
std::filesystem::path pathFromText(std::string_view utf8);

#ifdef _WIN32
// UTF-8 to UTF-16 and back; invalid sequences become U+FFFD.
std::wstring widen(std::string_view utf8);
std::string narrow(std::wstring_view wide);
#endif

}  // namespace velk::platform
