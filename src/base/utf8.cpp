#include "base/utf8.h"

namespace velk::utf8 {

char32_t decode(std::string_view s, std::size_t i, std::size_t& len) {
  len = 1;
  const auto b0 = static_cast<unsigned char>(s[i]);
  if (b0 < 0x80) return b0;
  std::size_t need = 0;
  char32_t cp = 0;
  char32_t min = 0;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1, cp = b0 & 0x1F, min = 0x80;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 2, cp = b0 & 0x0F, min = 0x800;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 3, cp = b0 & 0x07, min = 0x10000;
  } else {
    return kInvalid;
  }
  if (i + need >= s.size()) return kInvalid;
  for (std::size_t k = 1; k <= need; ++k) {
    const auto b = static_cast<unsigned char>(s[i + k]);
    if ((b & 0xC0) != 0x80) return kInvalid;
    cp = (cp << 6) | (b & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return kInvalid;
  len = need + 1;
  return cp;
}

bool isSpace(char32_t c) {
  switch (c) {
    case '\t': case '\n': case '\v': case '\f': case '\r': case ' ':
    case 0x85: case 0xA0: case 0x1680: case 0x2028: case 0x2029: case 0x202F: case 0x205F:
    case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

bool isPrint(char32_t c) {
  if (c < 0x20 || c == 0x7F) return false;
  if (c < 0x7F) return true;
  if (c < 0xA0) return false;             // C1 controls
  if (c == 0xAD) return false;            // soft hyphen (a format character)
  if (c >= 0x2000 && c <= 0x200F) return c < 0x200B;  // spaces print, zero-width marks do not
  if (c >= 0x2028 && c <= 0x202E) return false;      // separators and direction controls
  if (c >= 0x2060 && c <= 0x206F) return false;
  if (c == 0xFEFF || c == 0xFFFE || c == 0xFFFF) return false;
  if (c >= 0xFFF9 && c <= 0xFFFB) return false;
  if (c >= 0xE000 && c <= 0xF8FF) return false;        // private use
  if (c >= 0xF0000) return false;                      // supplementary private use
  if (c >= 0xE0000 && c <= 0xE007F) return false;      // tags
  if ((c & 0xFFFE) == 0xFFFE) return false;            // non-characters
  if (c >= 0xFDD0 && c <= 0xFDEF) return false;
  return true;
}

}  // namespace velk::utf8
