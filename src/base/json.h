#pragma once
// The one reader and the one writer of JSON text. The reader serves state files and the network
// alike. Its errors give the
// place and the kind of fault in velk's own words and never repeat the text itself: the JSON
// library's own messages quote the last token read, which in a credentials file is the secret.

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/error.h"

namespace velk::json {

// Object members keep the order they were read in.
using Value = nlohmann::ordered_json;

// Parses one JSON document. Errors: "line L, column C: <fault>" (a line is counted at each line
// feed, a column in bytes from 1), e.g. "line 1, column 40: unterminated string".
Result<Value> parse(std::string_view text);

// `v` as velk writes a JSON document for other programs: two-space indentation, a final line
// feed, and printable ASCII only. Every control character and every character beyond ASCII is a
// \u escape (so no byte of a tool's output can act on a terminal the document is shown in), and
// a byte that is not part of valid UTF-8 becomes U+FFFD.
std::string write(const Value& v);

// The JSON type of `v` as a message names it: "a string", "a number", "an object", "an array",
// "a boolean", "null".
std::string_view typeName(const Value& v);

// "<what> must be <expected>, but is <typeName(v)>", e.g.
// `field "token" of account "a" must be a string, but is a number`.
Error typeError(std::string_view what, std::string_view expected, const Value& v);

// What writing does with text that is not valid UTF-8.
enum class InvalidUtf8 {
  Refuse,   // no text is written
  Replace,  // each bad sequence becomes U+FFFD
};

// The text of a state file: two-space indentation, no final line feed, members in the order of
// `v`. <, >, &, U+2028 and U+2029 are written as \u escapes, so that the file can be pasted into
// HTML or a script unchanged; every JSON reader reads the escapes back as the characters.
// None when `invalid` is Refuse and a text is not valid UTF-8.
std::optional<std::string> writeStateText(const Value& v, InvalidUtf8 invalid);

}  // namespace velk::json
