#include "base/strings.h"

#include "base/utf8.h"

namespace velk {

std::string_view trimSpace(std::string_view s) {
  std::size_t start = 0;
  while (start < s.size()) {
    std::size_t len = 0;
    const char32_t c = utf8::decode(s, start, len);
    if (c == utf8::kInvalid || !utf8::isSpace(c)) break;
    start += len;
  }
  std::size_t end = s.size();
  while (end > start) {
    // Step back to the start of the last code point.
    std::size_t b = end - 1;
    while (b > start && (static_cast<unsigned char>(s[b]) & 0xC0) == 0x80 && end - b < 4) --b;
    std::size_t len = 0;
    const char32_t c = utf8::decode(s, b, len);
    if (c == utf8::kInvalid || b + len != end || !utf8::isSpace(c)) break;
    end = b;
  }
  return s.substr(start, end - start);
}

std::vector<std::string> fields(std::string_view s) {
  std::vector<std::string> out;
  std::string cur;
  bool in = false;
  for (std::size_t i = 0; i < s.size();) {
    std::size_t len = 0;
    const char32_t c = utf8::decode(s, i, len);
    if (c != utf8::kInvalid && utf8::isSpace(c)) {
      if (in) out.push_back(std::move(cur)), cur.clear(), in = false;
    } else {
      cur.append(s.substr(i, len));
      in = true;
    }
    i += len;
  }
  if (in) out.push_back(std::move(cur));
  return out;
}

std::vector<std::string> split(std::string_view s, std::string_view sep) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (true) {
    const std::size_t pos = sep.empty() ? std::string_view::npos : s.find(sep, start);
    if (pos == std::string_view::npos) {
      out.emplace_back(s.substr(start));
      return out;
    }
    out.emplace_back(s.substr(start, pos - start));
    start = pos + sep.size();
  }
}

std::string join(const std::vector<std::string>& parts, std::string_view sep) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += sep;
    out += parts[i];
  }
  return out;
}

std::string toLowerAscii(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::string toUpperAscii(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

bool equalFoldAscii(std::string_view a, std::string_view b) {
  return a.size() == b.size() && toLowerAscii(a) == toLowerAscii(b);
}

std::string cleanOutput(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c == 0x1B) {
      ++i;
      if (i >= s.size()) break;
      const char kind = s[i];
      if (kind == '[') {  // CSI: parameters and intermediates up to a final byte 0x40..0x7E
        ++i;
        while (i < s.size() && !(s[i] >= 0x40 && s[i] <= 0x7E)) ++i;
        if (i < s.size()) ++i;
      } else if (kind == ']' || kind == 'P' || kind == '_' || kind == '^' || kind == 'X') {
        // OSC, DCS, APC, PM, SOS: up to BEL or ESC backslash
        ++i;
        while (i < s.size()) {
          if (s[i] == '\a') { ++i; break; }
          if (s[i] == 0x1B && i + 1 < s.size() && s[i + 1] == '\\') { i += 2; break; }
          ++i;
        }
      } else {
        // Two- or three-byte forms: intermediates 0x20..0x2F, then one final byte.
        while (i < s.size() && s[i] >= 0x20 && s[i] <= 0x2F) ++i;
        if (i < s.size()) ++i;
      }
      continue;
    }
    if ((c < 0x20 && c != '\t' && c != '\n') || c == 0x7F) {
      ++i;
      continue;
    }
    if (c == 0xC2 && i + 1 < s.size()) {  // C1 controls in UTF-8 (U+0080..U+009F)
      const auto n = static_cast<unsigned char>(s[i + 1]);
      if (n >= 0x80 && n <= 0x9F) {
        i += 2;
        continue;
      }
    }
    out += static_cast<char>(c);
    ++i;
  }
  return std::string(trimSpace(out));
}

}  // namespace velk
