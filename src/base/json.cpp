#include "base/json.h"

#include <algorithm>
#include <array>
#include <utility>

namespace velk::json {

namespace {

using Pair = std::pair<std::string_view, std::string_view>;

// The reader's fault descriptions (their fixed beginnings) in velk's words.
constexpr std::array<Pair, 10> kLexerFaults{{
    {"invalid string: missing closing quote", "unterminated string"},
    {"invalid string: forbidden character after backslash", "invalid escape sequence in string"},
    {"invalid string: '\\u' must be followed by 4 hex digits", "invalid \\u escape in string"},
    {"invalid string: surrogate", "unpaired surrogate escape in string"},
    {"invalid string: control character", "unescaped control character in string"},
    {"invalid string: ill-formed UTF-8 byte", "invalid UTF-8 in string"},
    {"invalid number", "malformed number"},
    {"invalid literal", "invalid value (expected a string, number, object, array, true, false or null)"},
    {"invalid comment", "comments are not allowed"},
    {"invalid BOM", "invalid byte order mark"},
}};

// The reader's token names.
constexpr std::array<Pair, 15> kTokens{{
    {"true literal", "true"},
    {"false literal", "false"},
    {"null literal", "null"},
    {"string literal", "a string"},
    {"number literal", "a number"},
    {"'[', '{', or a literal", "a value"},  // before "'['", which begins it
    {"'['", "'['"},
    {"'{'", "'{'"},
    {"']'", "']'"},
    {"'}'", "'}'"},
    {"':'", "':'"},
    {"','", "','"},
    {"end of input", "end of input"},
    {"<uninitialized>", "nothing"},
    {"unknown token", "an unknown token"},
}};

std::string_view tokenWords(std::string_view name) {
  for (const auto& [token, words] : kTokens) {
    if (name.starts_with(token)) return words;
  }
  return "something else";
}

// The fault from the library's message "... syntax error while parsing CONTEXT - REST". REST is
// either a lexer fault followed by the token read (never copied here) or
// "unexpected TOKEN[; expected TOKEN]", whose parts are the reader's fixed token names.
std::string fault(std::string_view message) {
  const std::size_t dash = message.find(" - ");
  if (dash == std::string_view::npos) return "malformed JSON";
  const std::string_view rest = message.substr(dash + 3);
  for (const auto& [prefix, words] : kLexerFaults) {
    if (rest.starts_with(prefix)) return std::string(words);
  }
  constexpr std::string_view kUnexpected = "unexpected ";
  if (!rest.starts_with(kUnexpected)) return "malformed JSON";
  const std::string_view found = tokenWords(rest.substr(kUnexpected.size()));
  constexpr std::string_view kExpected = "; expected ";
  const std::size_t exp = rest.find(kExpected);
  if (exp == std::string_view::npos) return fmt::format("unexpected {}", found);
  const std::string_view expected = tokenWords(rest.substr(exp + kExpected.size()));
  if (found == "end of input") return fmt::format("unexpected end of input (expected {})", expected);
  if (expected == "end of input") return fmt::format("unexpected {} after the value", found);
  return fmt::format("unexpected {} (expected {})", found, expected);
}

// Line and column of the byte the reader stopped at; `consumed` counts the bytes it read,
// the offending one included.
std::string place(std::string_view text, std::size_t consumed) {
  const std::size_t at = std::min(consumed > 0 ? consumed - 1 : 0, text.size());
  const std::string_view before = text.substr(0, at);
  const std::size_t line = 1 + static_cast<std::size_t>(std::count(before.begin(), before.end(), '\n'));
  const std::size_t lineStart = before.rfind('\n');
  const std::size_t column = lineStart == std::string_view::npos ? at + 1 : at - lineStart;
  return fmt::format("line {}, column {}", line, column);
}

}  // namespace

Result<Value> parse(std::string_view text) {
  try {
    return Value::parse(text);
  } catch (const nlohmann::json::parse_error& e) {
    return fail(errorf("{}: {}", place(text, e.byte), fault(e.what())));
  } catch (const nlohmann::json::out_of_range&) {
    // The library's text quotes the number.
    return fail(Error("a number is out of range"));
  } catch (const nlohmann::json::exception&) {
    return fail(Error("malformed JSON"));
  }
}

std::optional<std::string> writeStateText(const Value& v, InvalidUtf8 invalid) {
  std::string text;
  try {
    text = v.dump(2, ' ', false,
                  invalid == InvalidUtf8::Replace ? nlohmann::json::error_handler_t::replace
                                                  : nlohmann::json::error_handler_t::strict);
  } catch (const nlohmann::json::exception&) {
    // The library's text shows the offending bytes, perhaps a piece of a secret.
    return std::nullopt;
  }
  // These characters never occur in the structure, only inside strings, so replacing them in
  // the finished text gives the escaped form.
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    switch (c) {
      case '<': out += "\\u003c"; continue;
      case '>': out += "\\u003e"; continue;
      case '&': out += "\\u0026"; continue;
      default: break;
    }
    // U+2028 and U+2029 are E2 80 A8 and E2 80 A9 in UTF-8.
    if (c == '\xe2' && i + 2 < text.size() && text[i + 1] == '\x80' &&
        (text[i + 2] == '\xa8' || text[i + 2] == '\xa9')) {
      out += text[i + 2] == '\xa8' ? "\\u2028" : "\\u2029";
      i += 2;
      continue;
    }
    out += c;
  }
  return out;
}

std::string_view typeName(const Value& v) {
  switch (v.type()) {
    case nlohmann::json::value_t::string: return "a string";
    case nlohmann::json::value_t::number_integer:
    case nlohmann::json::value_t::number_unsigned:
    case nlohmann::json::value_t::number_float: return "a number";
    case nlohmann::json::value_t::object: return "an object";
    case nlohmann::json::value_t::array: return "an array";
    case nlohmann::json::value_t::boolean: return "a boolean";
    case nlohmann::json::value_t::null: return "null";
    default: return "another kind of value";
  }
}

Error typeError(std::string_view what, std::string_view expected, const Value& v) {
  return errorf("{} must be {}, but is {}", what, expected, typeName(v));
}

std::string write(const Value& v) {
  return v.dump(2, ' ', /*ensure_ascii=*/true, Value::error_handler_t::replace) + "\n";
}

}  // namespace velk::json
