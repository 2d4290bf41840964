#pragma once
// The one reader of JSON text, from state files and from the network alike. Its errors give the
// place and the kind of fault in velk's own words and never repeat the text itself: the JSON
// library's own messages quote the last token read, which in a credentials file is the secret.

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

// The JSON type of `v` as a message names it: "a string", "a number", "an object", "an array",
// "a boolean", "null".
std::string_view typeName(const Value& v);

// "<what> must be <expected>, but is <typeName(v)>", e.g.
// `field "token" of account "a" must be a string, but is a number`.
Error typeError(std::string_view what, std::string_view expected, const Value& v);

}  // namespace velk::json
