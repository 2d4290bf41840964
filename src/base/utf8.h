#pragma once
#include <cstddef>
#include <string>
#include <string_view>

namespace velk::utf8 {

inline constexpr char32_t kInvalid = 0xFFFFFFFF;

// Decodes the code point at s[i]; sets `len` to the bytes it takes (1 for an invalid byte) and
// returns kInvalid for a byte that does not start a valid, shortest-form sequence.
char32_t decode(std::string_view s, std::size_t i, std::size_t& len);

// Appends the UTF-8 form of a valid code point.
void append(std::string& out, char32_t c);

// The characters with the Unicode White_Space property (zero-width spaces are not among them).
bool isSpace(char32_t c);

// Whether a code point prints as a visible character: an assigned letter, mark, number,
// punctuation or symbol (Unicode 15's general categories L, M, N, P, S), or the ASCII space.
// Other spaces, separators, controls, format characters, private use, surrogates and
// unassigned code points are not.
bool isPrint(char32_t c);

}  // namespace velk::utf8
