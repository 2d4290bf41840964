#include "config/yaml_writer.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>

#include "base/utf8.h"

namespace velk::config {
namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Words that YAML 1.1 readers take for null or a boolean.
constexpr std::array<std::string_view, 27> kReservedWords = {
    "null", "Null", "NULL", "~",     "true", "True", "TRUE", "false", "False",
    "FALSE", "y",   "Y",    "yes",   "Yes",  "YES",  "n",    "N",     "no",
    "No",   "NO",   "on",   "On",    "ON",   "off",  "Off",  "OFF",   "",
};

// A run of characters accepted by `ok`, where underscores may stand only between two of them.
// Returns the length consumed (0 when `s` does not start with such a run).
template <typename Pred>
size_t digitRun(std::string_view s, Pred ok) {
  size_t i = 0;
  if (s.empty() || !ok(s[0])) return 0;
  while (i < s.size()) {
    if (ok(s[i])) {
      ++i;
      continue;
    }
    if (s[i] != '_') break;
    size_t j = i;
    while (j < s.size() && s[j] == '_') ++j;
    if (j == s.size() || !ok(s[j])) break;  // trailing underscores are not part of the run
    i = j;
  }
  return i;
}

// An optionally signed integer or decimal fraction with at most one point, or an integer with a
// 0x, 0o or 0b prefix. Versions such as 1.2.3 have two points and never count.
bool readsAsNumber(std::string_view s) {
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) s.remove_prefix(1);
  if (s.empty()) return false;
  if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'o' || s[1] == 'b')) {
    std::string_view rest = s.substr(2);
    size_t n = 0;
    if (s[1] == 'x') n = digitRun(rest, [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; });
    if (s[1] == 'o') n = digitRun(rest, [](char c) { return c >= '0' && c <= '7'; });
    if (s[1] == 'b') n = digitRun(rest, [](char c) { return c == '0' || c == '1'; });
    return n > 0 && n == rest.size();
  }
  size_t whole = digitRun(s, isDigit);
  if (whole == s.size()) return true;
  if (s[whole] != '.') return false;
  std::string_view frac = s.substr(whole + 1);
  size_t fraction = digitRun(frac, isDigit);
  return fraction == frac.size() && (whole > 0 || fraction > 0);
}

// Reads exactly `min`..`max` digits at s[i] into `value`; advances i.
bool number(std::string_view s, size_t& i, size_t min, size_t max, int& value) {
  size_t start = i;
  value = 0;
  while (i < s.size() && i - start < max && isDigit(s[i])) value = value * 10 + (s[i++] - '0');
  return i - start >= min;
}

bool expect(std::string_view s, size_t& i, char c) {
  if (i < s.size() && s[i] == c) {
    ++i;
    return true;
  }
  return false;
}

bool date(std::string_view s, size_t& i) {
  int year = 0, month = 0, day = 0;
  if (!number(s, i, 4, 4, year) || !expect(s, i, '-') || !number(s, i, 1, 2, month) ||
      !expect(s, i, '-') || !number(s, i, 1, 2, day))
    return false;
  static constexpr int kDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month < 1 || month > 12 || day < 1 || day > kDays[month - 1]) return false;
  bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return !(month == 2 && day == 29 && !leap);
}

// H:MM, and :SS with an optional fraction when `seconds` is set.
bool clock(std::string_view s, size_t& i, bool seconds) {
  int hour = 0, minute = 0, second = 0;
  if (!number(s, i, 1, 2, hour) || !expect(s, i, ':') || !number(s, i, 2, 2, minute)) return false;
  if (hour > 23 || minute > 59) return false;
  if (!seconds) return true;
  if (!expect(s, i, ':') || !number(s, i, 2, 2, second) || second > 59) return false;
  if (expect(s, i, '.')) {
    int ignored = 0;
    if (!number(s, i, 1, 9, ignored)) return false;
    while (i < s.size() && isDigit(s[i])) ++i;
  }
  return true;
}

// Z, z or +HH:MM / -HH:MM.
bool zone(std::string_view s, size_t& i) {
  if (expect(s, i, 'Z') || expect(s, i, 'z')) return true;
  if (!expect(s, i, '+') && !expect(s, i, '-')) return false;
  int hour = 0, minute = 0;
  return number(s, i, 2, 2, hour) && expect(s, i, ':') && number(s, i, 2, 2, minute) &&
         hour <= 23 && minute <= 59;
}

// A bare date, a date and time (T, t or one space between them, zone optional) or hours and
// minutes: all of these are timestamps or sexagesimal numbers to some YAML readers.
bool readsAsTime(std::string_view s) {
  size_t i = 0;
  if (clock(s, i, false) && i == s.size()) return true;
  i = 0;
  if (!date(s, i)) return false;
  if (i == s.size()) return true;
  if (!expect(s, i, 'T') && !expect(s, i, 't') && !expect(s, i, ' ')) return false;
  if (!clock(s, i, true)) return false;
  if (i == s.size()) return true;
  return zone(s, i) && i == s.size();
}

bool beginsWithIndicator(char c) {
  return std::string_view(" @!\"%&'*,>[]`{|}").find(c) != std::string_view::npos;
}

// Characters that a plain scalar cannot carry through a reader unchanged: control characters
// (line breaks fold, tabs at the ends vanish), and the other non-printable code points, which
// YAML forbids in plain text.
bool hasUnprintable(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    size_t len = 0;
    char32_t c = utf8::decode(s, i, len);
    if (c == utf8::kInvalid || c == 0xFEFF) return true;
    if (c >= 0x80 ? !utf8::isPrint(c) && c != 0xA0 : (c < 0x20 || c == 0x7F)) return true;
    i += len;
  }
  return false;
}

void appendEscaped(std::string& out, std::string_view s) {
  out += '"';
  for (size_t i = 0; i < s.size();) {
    size_t len = 0;
    char32_t c = utf8::decode(s, i, len);
    std::string_view bytes = s.substr(i, len);
    i += len;
    switch (c) {
      case '"': out += "\\\""; continue;
      case '\\': out += "\\\\"; continue;
      case '\0': out += "\\0"; continue;
      case '\a': out += "\\a"; continue;
      case '\b': out += "\\b"; continue;
      case '\t': out += "\\t"; continue;
      case '\n': out += "\\n"; continue;
      case '\v': out += "\\v"; continue;
      case '\f': out += "\\f"; continue;
      case '\r': out += "\\r"; continue;
      case 0x1B: out += "\\e"; continue;
      case 0x2028: out += "\\L"; continue;
      case 0x2029: out += "\\P"; continue;
      default: break;
    }
    char buf[16];
    if (c == utf8::kInvalid) {
      // Unreachable through Marshal, which refuses invalid UTF-8; keep the byte visible.
      std::snprintf(buf, sizeof buf, "\\x%02x", static_cast<unsigned char>(bytes[0]));
      out += buf;
    } else if (c < 0x20 || c == 0x7F || (c >= 0x80 && c <= 0x9F)) {
      // Not "\N" for U+0085: yaml-cpp reads that escape as a lone 0x85 byte, not as UTF-8.
      std::snprintf(buf, sizeof buf, "\\x%02x", static_cast<unsigned>(c));
      out += buf;
    } else if (c >= 0x80 && c != 0xA0 && (c == 0xFEFF || !utf8::isPrint(c))) {
      std::snprintf(buf, sizeof buf, c > 0xFFFF ? "\\U%08x" : "\\u%04x", static_cast<unsigned>(c));
      out += buf;
    } else {
      out += bytes;
    }
  }
  out += '"';
}

}  // namespace

bool NeedsQuotes(std::string_view s) {
  if (std::find(kReservedWords.begin(), kReservedWords.end(), s) != kReservedWords.end())
    return true;  // includes the empty string
  if (s == "-" || readsAsNumber(s) || readsAsTime(s)) return true;
  if (beginsWithIndicator(s.front())) return true;
  // "?" alone or before a blank opens a complex mapping key.
  if (s.front() == '?' && (s.size() == 1 || s[1] == ' ')) return true;
  if (s.back() == ' ' || s.back() == ':') return true;
  if (s.find_first_of("#\\") != std::string_view::npos) return true;
  if (s.find("- ") != std::string_view::npos || s.find(": ") != std::string_view::npos) return true;
  return hasUnprintable(s);
}

std::string FormatScalar(std::string_view s) {
  if (!NeedsQuotes(s)) return std::string(s);
  std::string out;
  appendEscaped(out, s);
  return out;
}

void YamlWriter::startLine() {
  if (dashPending_) {
    out_.append(static_cast<size_t>(indent_ - 2), ' ');
    out_ += "- ";
    dashPending_ = false;
  } else {
    out_.append(static_cast<size_t>(indent_), ' ');
  }
}

void YamlWriter::field(std::string_view key, std::string_view value) {
  startLine();
  out_ += FormatScalar(key);
  out_ += ": ";
  out_ += FormatScalar(value);
  out_ += '\n';
}

void YamlWriter::emptyList(std::string_view key) {
  startLine();
  out_ += FormatScalar(key);
  out_ += ": []\n";
}

void YamlWriter::beginList(std::string_view key) {
  startLine();
  out_ += FormatScalar(key);
  out_ += ":\n";
  listIndents_.push_back(indent_);
}

void YamlWriter::beginItem() {
  indent_ = listIndents_.back() + 2;
  dashPending_ = true;
}

void YamlWriter::endList() {
  indent_ = listIndents_.back();
  listIndents_.pop_back();
  dashPending_ = false;
}

}  // namespace velk::config
