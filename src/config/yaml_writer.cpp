#include "config/yaml_writer.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <regex>

#include "base/utf8.h"

namespace velk::config {
namespace {

// Words that YAML 1.1 readers take for null or a boolean.
constexpr std::array<std::string_view, 27> kReservedWords = {
    "null", "Null", "NULL", "~",     "true", "True", "TRUE", "false", "False",
    "FALSE", "y",   "Y",    "yes",   "Yes",  "YES",  "n",    "N",     "no",
    "No",   "NO",   "on",   "On",    "ON",   "off",  "Off",  "OFF",   "",
};

// The forms that some YAML reader resolves a plain scalar to something other than its text:
// YAML 1.1's integers (binary, octal as 017, decimal, hex, base 60 as 1:2 or 190:20:30), floats
// (.5, 1., base 60 as 1:30.5, infinities, not-a-number), timestamps (whether or not the date
// exists: a reader that takes one for a date fails on it), the merge key << and the value key
// =; YAML 1.2's core integers (0o17) and floats (1e3). Each is taken as broadly as the readers
// in use apply it: underscores anywhere after the first digit, and commas, which one of them
// reads as digit separators. Versions such as 1.2.3 match none of them.
const std::regex& implicitlyTyped() {
  static const std::regex re(
      "[-+]?0b[01_,]+"
      "|[-+]?0o[0-7]+"
      "|[-+]?0[0-7_,]+"
      "|[-+]?0x[0-9a-fA-F_,]+"
      "|[-+]?[0-9][0-9_,]*"
      "|[-+]?[0-9][0-9_]*(:[0-5]?[0-9])+(\\.[0-9_]*)?"
      "|[-+]?[0-9][0-9_,]*\\.[0-9_]*([eE][-+]?[0-9]+)?"
      "|[-+]?\\.[0-9][0-9_]*([eE][-+]?[0-9]+)?"
      "|[-+]?[0-9]+[eE][-+]?[0-9]+"
      "|[-+]?\\.(inf|Inf|INF|nan|NaN|NAN)"
      "|[0-9]{4}-[0-9]{1,2}-[0-9]{1,2}"
      "(([Tt]|[ \\t]+)[0-9]{1,2}:[0-9]{2}:[0-9]{2}(\\.[0-9]*)?([ \\t]*(Z|[-+][0-9]{1,2}(:[0-9]{2})?))?)?"
      "|<<|=",
      std::regex::ECMAScript | std::regex::optimize);
  return re;
}

// Every character any of the forms above is written with.
constexpr std::string_view kTypedAlphabet = "0123456789+-._,:eEoxXbBabcdefABCDEFinfINFtTzZ \t<=";

bool readsAsAnotherType(std::string_view s) {
  if (s.find_first_not_of(kTypedAlphabet) != std::string_view::npos) return false;
  // The regex engine walks long inputs recursively; a text this long made of digits and signs
  // only is quoted whatever it is, which is never wrong.
  if (s.size() > 256) return true;
  return std::regex_match(s.begin(), s.end(), implicitlyTyped());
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
      // velk's texts are UTF-8 (config's Marshal refuses others; a lock holds what YAML, JSON and
      // version numbers gave it), so this is not reached; should it be, the byte stays visible.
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
  if (s == "-" || readsAsAnotherType(s)) return true;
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

void YamlWriter::scalarList(std::string_view key, const std::vector<std::string>& values) {
  if (values.empty()) return emptyList(key);
  startLine();
  out_ += FormatScalar(key);
  out_ += ":\n";
  for (const auto& v : values) {
    out_.append(static_cast<size_t>(indent_), ' ');
    out_ += "- ";
    out_ += FormatScalar(v);
    out_ += '\n';
  }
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

void YamlWriter::beginMap(std::string_view key) {
  startLine();
  out_ += FormatScalar(key);
  out_ += ":\n";
  mapIndents_.push_back(indent_);
  indent_ += 2;
}

void YamlWriter::endMap() {
  indent_ = mapIndents_.back();
  mapIndents_.pop_back();
}

void YamlWriter::scalarItem(std::string_view value) {
  beginItem();
  startLine();
  out_ += FormatScalar(value);
  out_ += '\n';
}

void YamlWriter::endList() {
  indent_ = listIndents_.back();
  listIndents_.pop_back();
  dashPending_ = false;
}

}  // namespace velk::config
