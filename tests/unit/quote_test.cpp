#include <gtest/gtest.h>

#include "base/error.h"
#include "base/quote.h"
#include "base/strings.h"

namespace velk {
namespace {

TEST(Quote, DoubleQuotedForm) {
  const struct {
    std::string in, want;
  } cases[] = {
      {"", R"("")"},
      {"claude", R"("claude")"},
      {"a \"b\" \\c", R"("a \"b\" \\c")"},
      {"tab\tnl\ncr\r", R"("tab\tnl\ncr\r")"},
      {"\a\b\f\v", R"("\a\b\f\v")"},
      {std::string("nul\0x", 5), R"("nul\x00x")"},
      {"\x1b[31m", R"("\x1b[31m")"},
      {"\x7f", R"("\x7f")"},
      {"caf\xc3\xa9 \xe2\x80\x94 \xf0\x9f\x98\x80", "\"caf\xc3\xa9 \xe2\x80\x94 \xf0\x9f\x98\x80\""},
      {"bad\xff", R"("bad\xff")"},
      {"\xc3", R"("\xc3")"},
      {"\xc2\x85", R"("\u0085")"},
      {"\xe2\x80\x8b", R"("\u200b")"},
      {"C:\\bin", R"("C:\\bin")"},
  };
  for (const auto& c : cases) EXPECT_EQ(quote(c.in), c.want) << c.in;
}

TEST(Quote, BackQuotedForm) {
  EXPECT_EQ(backquote("nosuch"), "`nosuch`");
  EXPECT_EQ(backquote("with\ttab"), "`with\ttab`");
  EXPECT_EQ(backquote("back`tick"), R"("back`tick")");
  EXPECT_EQ(backquote("nl\n"), R"("nl\n")");
  EXPECT_EQ(backquote(std::vector<std::string>{"a", "b c"}), "[`a` `b c`]");
  EXPECT_EQ(backquote(std::vector<std::string>{}), "[]");
}

TEST(Strings, TrimAndFields) {
  EXPECT_EQ(trimSpace("  a b \n\t"), "a b");
  EXPECT_EQ(trimSpace("\xe3\x80\x80x\xc2\xa0"), "x");
  EXPECT_EQ(trimSpace(""), "");
  EXPECT_EQ(fields(" --model  opus\xe2\x80\x83--x\n"), (std::vector<std::string>{"--model", "opus", "--x"}));
  EXPECT_TRUE(fields(" \t ").empty());
  EXPECT_EQ(split("a::b", ":"), (std::vector<std::string>{"a", "", "b"}));
}

TEST(Strings, CleanOutputRemovesTerminalControl) {
  const struct {
    std::string in, want;
  } cases[] = {
      {"\xe2\x94\x8c  Credentials \x1b[90m~/.local/x\x1b[39m", "\xe2\x94\x8c  Credentials ~/.local/x"},
      {"\x1b]0;title\x07name", "name"},
      {"\x1b]8;;http://x\x1b\\link\x1b]8;;\x1b\\", "link"},
      {std::string("a\rb\bc\0d", 8), "abcd"},
      {"  \x1b[1m\x1b[0m  ", ""},
      {"keep\ttab", "keep\ttab"},
      {"\x1b" "c" "reset", "reset"},
  };
  for (const auto& c : cases) EXPECT_EQ(cleanOutput(c.in), c.want) << quote(c.in);
}

TEST(Error, WrapKeepsKindAndCause) {
  const Error inner = notFoundf("account {} not found", quote("x"));
  const Error outer = wrap("applying account \"x\"", inner);
  EXPECT_EQ(outer.message(), "applying account \"x\": account \"x\" not found");
  EXPECT_TRUE(outer.is(ErrorKind::NotFound));
  ASSERT_NE(outer.cause(), nullptr);
  EXPECT_EQ(outer.cause()->message(), inner.message());
}

}  // namespace
}  // namespace velk
