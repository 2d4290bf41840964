/*
 * Turns text into a delimited form for messages, walking it one code point at a time and stepping
 * by the length the decoder reports. The back-quoted form has no escapes, so it hands the whole
 * text to the double-quoted form as soon as one character does not fit.
 */
#include "base/quote.h"

#include <fmt/format.h>

#include "base/utf8.h"

namespace velk {

std::string quote(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 2);
  out += '"';
  for (std::size_t i = 0; i < s.size();) {
    std::size_t len = 0;
    const char32_t c = utf8::decode(s, i, len);
    // Only the byte at `i` is shown, so this relies on decode giving length 1 here.
    if (c == utf8::kInvalid) {
      out += fmt::format("\\x{:02x}", static_cast<unsigned char>(s[i]));
    } else if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (utf8::isPrint(c)) {
      out.append(s.substr(i, len));
    } else {
      switch (c) {
        case '\a': out += "\\a"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '\v': out += "\\v"; break;
        default:
          if (c < 0x20 || c == 0x7F) {
            out += fmt::format("\\x{:02x}", static_cast<unsigned>(c));
          } else if (c < 0x10000) {
            out += fmt::format("\\u{:04x}", static_cast<unsigned>(c));
          } else {
            out += fmt::format("\\U{:08x}", static_cast<unsigned>(c));
          }
      }
    }
    i += len;
  }
  out += '"';
  return out;
}

std::string backquote(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    std::size_t len = 0;
    const char32_t c = utf8::decode(s, i, len);
    if (c == utf8::kInvalid || c == '`' || c == 0xFEFF || (c < 0x20 && c != '\t') ||
        (c >= 0x7F && c <= 0x9F)) {
      return quote(s);
    }
    i += len;
  }
  std::string out;
  out.reserve(s.size() + 2);
  out += '`';
  out += s;
  out += '`';
  return out;
}

std::string backquote(const std::vector<std::string>& list) {
  std::string out = "[";
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (i > 0) out += ' ';
    // Each element picks its own form, so a b and c`d give [`a b` "c`d"]; an empty list gives [].
    out += backquote(list[i]);
  }
  out += ']';
  return out;
}

}  // namespace velk
