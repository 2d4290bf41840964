#include "base/json.h"

#include <gtest/gtest.h>

#include <string>

namespace velk::json {
namespace {

constexpr std::string_view kSecret = "ghp_SECRETTOKEN999";

// Each fault in a document that holds a secret: the message names the place and the kind of
// fault, and never repeats any of the text. The place is where the reader stopped: the offending
// character, the end of an unexpected token, or one past the end of a cut-off text.
TEST(Json, ParseErrorsNameThePlaceNotTheText) {
  const struct {
    std::string text, want;
  } cases[] = {
      {R"({"a":{"token":"ghp_SECRETTOKEN999}})", "line 1, column 36: unterminated string"},
      {"{\"a\":{\"token\":\"ghp_SECRETTOKEN999}}\n", "line 1, column 36: unescaped control character in string"},
      {"{\n  \"token\": \"ghp_SECRETTOKEN999\\q\"\n}", "line 2, column 32: invalid escape sequence in string"},
      {R"({"token": "ghp_SECRETTOKEN999\u12")", "line 1, column 34: invalid \\u escape in string"},
      {R"({"token": "ghp_SECRETTOKEN999\ud800"})", "line 1, column 36: unpaired surrogate escape in string"},
      {"{\"token\": \"ghp_SECRETTOKEN999\x1b\"}", "line 1, column 30: unescaped control character in string"},
      {"{\"token\": \"ghp_SECRETTOKEN999\xff\"}", "line 1, column 30: invalid UTF-8 in string"},
      {R"({"token": ghp_SECRETTOKEN999})", "line 1, column 11: invalid value (expected a string, number, object, array, true, false or null)"},
      {R"({"token": -ghp_SECRETTOKEN999})", "line 1, column 12: malformed number"},
      {R"({"token": "ghp_SECRETTOKEN999")", "line 1, column 31: unexpected end of input (expected '}')"},
      {R"({"token" "ghp_SECRETTOKEN999"})", "line 1, column 29: unexpected a string (expected ':')"},
      {R"({"token": "ghp_SECRETTOKEN999"} "ghp_SECRETTOKEN999")", "line 1, column 52: unexpected a string after the value"},
      {R"(["ghp_SECRETTOKEN999" "x"])", "line 1, column 25: unexpected a string (expected ']')"},
      {"", "line 1, column 1: unexpected end of input (expected a value)"},
      {"\n\n  ", "line 3, column 3: unexpected end of input (expected a value)"},
      {R"({"n": 1e99999, "token": "ghp_SECRETTOKEN999"})", "a number is out of range"},
  };
  for (const auto& c : cases) {
    auto r = parse(c.text);
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error().message(), c.want) << c.text;
    EXPECT_EQ(r.error().message().find(kSecret.substr(0, 6)), std::string::npos) << c.text;
  }
}

TEST(Json, ParsesValidDocumentsKeepingMemberOrder) {
  auto r = parse(R"({"b": 1, "a": [true, null, "x"]})");
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->dump(), R"({"b":1,"a":[true,null,"x"]})");
}

TEST(Json, TypeErrorsNameTheFieldAndBothTypes) {
  const struct {
    std::string text, want;
  } cases[] = {
      {"1", R"(field "token" of account "a" must be a string, but is a number)"},
      {"{}", R"(field "token" of account "a" must be a string, but is an object)"},
      {"[]", R"(field "token" of account "a" must be a string, but is an array)"},
      {"true", R"(field "token" of account "a" must be a string, but is a boolean)"},
      {"null", R"(field "token" of account "a" must be a string, but is null)"},
  };
  for (const auto& c : cases) {
    auto v = parse(c.text);
    ASSERT_TRUE(v);
    EXPECT_EQ(typeError(R"(field "token" of account "a")", "a string", *v).message(), c.want);
  }
}

// The state-file form: indented, no final line feed, the five characters that could end a script
// or an HTML element escaped wherever they stand, and read back as they were.
TEST(Json, StateTextEscapesAndReadsBack) {
  Value v = Value::object();
  v["a<b>&c"] = "line\xe2\x80\xa8para\xe2\x80\xa9" "end \xe2\x80\xa7";
  const auto text = writeStateText(v, InvalidUtf8::Refuse);
  ASSERT_TRUE(text);
  EXPECT_EQ(*text,
            "{\n  \"a\\u003cb\\u003e\\u0026c\": \"line\\u2028para\\u2029end \xe2\x80\xa7\"\n}");
  auto back = parse(*text);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, v);
}

TEST(Json, StateTextRefusesOrReplacesInvalidUtf8) {
  Value v = Value::object();
  v["k"] = std::string("bad\xff");
  EXPECT_FALSE(writeStateText(v, InvalidUtf8::Refuse));
  EXPECT_EQ(writeStateText(v, InvalidUtf8::Replace), "{\n  \"k\": \"bad\xef\xbf\xbd\"\n}");
}

// What velk writes for other programs is printable ASCII whatever the texts hold, and reads back
// as the same texts, except that bytes outside UTF-8 become U+FFFD.
TEST(Json, WriteEscapesEverythingOutsidePrintableAscii) {
  const struct {
    std::string in, written, readBack;
  } cases[] = {
      {"plain", R"("plain")", "plain"},
      {"tab\tnl\ncr\r nul", R"("tab\tnl\ncr\r nul")", "tab\tnl\ncr\r nul"},
      {std::string("nul\0x", 5), R"("nul\u0000x")", std::string("nul\0x", 5)},
      {"\x1b[31mred\x7f", R"("\u001b[31mred\u007f")", "\x1b[31mred\x7f"},
      {"\xc2\x9b csi \xc3\xa9 \xf0\x9f\x98\x80", R"("\u009b csi \u00e9 \ud83d\ude00")",
       "\xc2\x9b csi \xc3\xa9 \xf0\x9f\x98\x80"},
      {"bad\xff\xfe end", R"("bad\ufffd\ufffd end")", "bad\xef\xbf\xbd\xef\xbf\xbd end"},
      {"quote\" back\\", R"("quote\" back\\")", "quote\" back\\"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.written);
    const std::string out = write(Value(c.in));
    EXPECT_EQ(out, c.written + "\n");
    auto back = parse(out);
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(back->get<std::string>(), c.readBack);
  }
  Value doc = Value::object();
  doc["b"] = 1;
  doc["a"] = Value::array({true, nullptr});
  EXPECT_EQ(write(doc), "{\n  \"b\": 1,\n  \"a\": [\n    true,\n    null\n  ]\n}\n");
}

}  // namespace
}  // namespace velk::json
