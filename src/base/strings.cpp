#include "base/strings.h"

#include "base/utf8.h"

#include <algorithm>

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

namespace {

char lowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

std::string toLowerAscii(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = lowerAscii(c);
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
  // Compared in place: the version reader asks this at every position of a program's output.
  return std::ranges::equal(a, b, [](char x, char y) { return lowerAscii(x) == lowerAscii(y); });
}

namespace {

constexpr char32_t kEsc = 0x1B;
constexpr char32_t kBel = 0x07;
constexpr char32_t kStringTerminator = 0x9C;  // ST, the 8-bit form of ESC backslash

// U+2028 and U+2029 break a line in editors, browsers and some terminals, like a line feed.
bool isLineSeparator(char32_t c) { return c == 0x2028 || c == 0x2029; }

// The bidirectional embeddings, overrides, isolates and marks: invisible, they reorder the
// characters around them, so a name or a path could be shown as something it is not.
bool isBidiControl(char32_t c) {
  return c == 0x061C || c == 0x200E || c == 0x200F || (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

// The text as code points; an invalid byte reads as U+FFFD, which cannot combine with anything.
std::u32string decodeAll(std::string_view s) {
  std::u32string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    std::size_t len = 0;
    const char32_t c = utf8::decode(s, i, len);
    out += c == utf8::kInvalid ? char32_t{0xFFFD} : c;
    i += len;
  }
  return out;
}

// What an escape sequence's introducer (the character after ESC, or its C1 form) starts.
enum class Sequence { Csi, String, Short };

Sequence sequenceAfterEsc(char32_t c) {
  if (c == '[') return Sequence::Csi;
  if (c == ']' || c == 'P' || c == '_' || c == '^' || c == 'X') return Sequence::String;
  return Sequence::Short;
}

// Skips the rest of a sequence whose introducer ends at `i`; returns the index after it. A
// character that cannot belong to the sequence ends it and is looked at again by the caller.
std::size_t skipSequence(const std::u32string& t, std::size_t i, Sequence kind) {
  switch (kind) {
    case Sequence::Csi:
      // Parameters 0x30..0x3F and intermediates 0x20..0x2F, then a final byte 0x40..0x7E.
      while (i < t.size() && t[i] >= 0x20 && t[i] <= 0x3F) ++i;
      if (i < t.size() && t[i] >= 0x40 && t[i] <= 0x7E) ++i;
      return i;
    case Sequence::String:
      // Up to BEL, ST or ESC backslash; everything inside goes, however long.
      while (i < t.size()) {
        if (t[i] == kBel || t[i] == kStringTerminator) return i + 1;
        if (t[i] == kEsc) return i + 1 < t.size() && t[i + 1] == '\\' ? i + 2 : i + 1;
        ++i;
      }
      return i;
    case Sequence::Short:
      // Intermediates 0x20..0x2F, then one final byte 0x30..0x7E.
      while (i < t.size() && t[i] >= 0x20 && t[i] <= 0x2F) ++i;
      if (i < t.size() && t[i] >= 0x30 && t[i] <= 0x7E) ++i;
      return i;
  }
  return i;
}

}  // namespace

std::string safeText(std::string_view s, Lines lines) {
  const std::u32string t = decodeAll(s);
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < t.size();) {
    const char32_t c = t[i++];
    if (c == kEsc) {
      // Only a printable ASCII character continues a sequence; anything else leaves the ESC alone
      // to be dropped and is looked at by itself.
      if (i < t.size() && t[i] >= 0x20 && t[i] <= 0x7E) {
        // A short sequence's first character is already one of its intermediates or its final.
        const Sequence kind = sequenceAfterEsc(t[i]);
        i = skipSequence(t, kind == Sequence::Short ? i : i + 1, kind);
      }
      continue;
    }
    if (c == 0x9B) {  // CSI
      i = skipSequence(t, i, Sequence::Csi);
      continue;
    }
    if (c == 0x90 || c == 0x98 || c == 0x9D || c == 0x9E || c == 0x9F) {  // DCS SOS OSC PM APC
      i = skipSequence(t, i, Sequence::String);
      continue;
    }
    if (c == '\t' || c == '\n') {
      out += lines == Lines::Keep ? static_cast<char>(c) : ' ';
      continue;
    }
    if (isLineSeparator(c)) {
      out += lines == Lines::Keep ? '\n' : ' ';
      continue;
    }
    if (c < 0x20 || (c >= 0x7F && c <= 0x9F) || isBidiControl(c)) continue;
    utf8::append(out, c);
  }
  return out;
}

std::string cleanOutput(std::string_view s) { return std::string(trimSpace(safeText(s, Lines::Keep))); }

namespace {

// Whether a query parameter of this name carries a credential: the usual names of tokens, keys,
// signatures and passwords, in any letter case, with any prefix ("X-Amz-Signature",
// "client_secret", "private_token").
bool credentialParam(std::string_view name) {
  const std::string n = toLowerAscii(name);
  static constexpr std::string_view kExact[] = {"key", "sig", "auth", "pass", "pwd", "code", "session"};
  for (std::string_view e : kExact) {
    if (n == e) return true;
  }
  static constexpr std::string_view kPart[] = {"token", "secret", "password", "passwd", "signature",
                                               "credential", "apikey", "api_key", "api-key", "access_key",
                                               "accesskey", "private_key", "auth_key", "sessionid"};
  for (std::string_view p : kPart) {
    if (n.find(p) != std::string::npos) return true;
  }
  return n.ends_with("_key") || n.ends_with("-key") || n.ends_with("_sig") || n.ends_with("-sig");
}

// The query (without its "?") with the value of every credential parameter replaced.
std::string maskQuery(std::string_view query) {
  std::string out;
  std::size_t start = 0;
  while (start <= query.size()) {
    const std::size_t end = std::min(query.find('&', start), query.size());
    const std::string_view param = query.substr(start, end - start);
    const std::size_t eq = param.find('=');
    if (eq != std::string_view::npos && eq + 1 < param.size() && credentialParam(param.substr(0, eq))) {
      out += param.substr(0, eq + 1);
      out += "xxxxx";
    } else {
      out += param;
    }
    if (end == query.size()) break;
    out += '&';
    start = end + 1;
  }
  return out;
}

}  // namespace

// Besides the user info, the value of every query parameter whose name means a credential
// ("?access_token=...", "&sig=...", "X-Amz-Signature=...", "password", "key", ...) is replaced.
std::string urlForDisplay(std::string_view url) {
  std::string shown(url);
  const auto scheme = url.find("://");
  if (scheme != std::string_view::npos) {
    const auto hostStart = scheme + 3;
    const auto authorityEnd = std::min(url.find_first_of("/?#", hostStart), url.size());
    const auto at = authorityEnd == hostStart ? std::string_view::npos : url.rfind('@', authorityEnd - 1);
    if (at != std::string_view::npos && at >= hostStart) {
      const std::string_view userinfo = url.substr(hostStart, at - hostStart);
      const auto colon = userinfo.find(':');
      const std::string kept =
          colon == std::string_view::npos ? "xxxxx" : std::string(userinfo.substr(0, colon)) + ":xxxxx";
      shown = std::string(url.substr(0, hostStart)) + kept + std::string(url.substr(at));
    }
  }
  // The query runs from the first "?" to the fragment.
  const auto q = shown.find('?');
  if (q == std::string::npos) return shown;
  const auto frag = std::min(shown.find('#', q), shown.size());
  return shown.substr(0, q + 1) + maskQuery(std::string_view(shown).substr(q + 1, frag - q - 1)) + shown.substr(frag);
}

}  // namespace velk
