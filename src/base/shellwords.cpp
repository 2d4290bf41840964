#include "base/shellwords.h"

#include "base/utf8.h"

namespace velk {

std::optional<std::vector<std::string>> shellWords(std::string_view s, std::size_t* openAt) {
  std::vector<std::string> out;
  std::string cur;
  bool in = false;  // a word has begun (an empty quoted one counts)
  auto unclosed = [&](std::size_t at) {
    if (openAt != nullptr) *openAt = at;
    return std::nullopt;
  };
  for (std::size_t i = 0; i < s.size();) {
    const char c = s[i];
    if (c == '\'') {
      const std::size_t close = s.find('\'', i + 1);
      if (close == std::string_view::npos) return unclosed(i);
      cur.append(s.substr(i + 1, close - i - 1));
      in = true;
      i = close + 1;
      continue;
    }
    if (c == '"') {
      const std::size_t open = i++;
      for (;;) {
        if (i >= s.size()) return unclosed(open);
        const char d = s[i];
        if (d == '"') break;
        if (d == '\\' && i + 1 < s.size() && std::string_view("$`\"\\\n").find(s[i + 1]) != std::string_view::npos) {
          if (s[i + 1] != '\n') cur += s[i + 1];
          i += 2;
          continue;
        }
        cur += d;
        ++i;
      }
      in = true;
      ++i;
      continue;
    }
    if (c == '\\' && i + 1 < s.size()) {
      // The character after it (a whole UTF-8 sequence) stands as it is; a backslash before a
      // line break joins the lines, as in a shell.
      std::size_t len = 0;
      (void)utf8::decode(s, i + 1, len);
      if (s[i + 1] != '\n') {
        cur.append(s.substr(i + 1, len));
        in = true;
      }
      i += 1 + len;
      continue;
    }
    std::size_t len = 0;
    const char32_t u = utf8::decode(s, i, len);
    if (u != utf8::kInvalid && utf8::isSpace(u)) {
      if (in) {
        out.push_back(std::move(cur));
        cur.clear();
        in = false;
      }
    } else {
      cur.append(s.substr(i, len));
      in = true;
    }
    i += len;
  }
  if (in) out.push_back(std::move(cur));
  return out;
}

}  // namespace velk
