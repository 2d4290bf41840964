// These tests also run on Windows.

#include <gtest/gtest.h>

#include "base/error.h"
#include "base/quote.h"
#include "base/strings.h"
#include "base/utf8.h"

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

// Whatever does not show as itself is escaped, so that a name never looks other than it is.
TEST(Quote, EscapesEverythingThatIsNotGraphicAndAssigned) {
  const struct {
    std::string in, want;
  } cases[] = {
      {"a\xc2\xa0" "b", R"("a\u00a0b")"},                 // no-break space
      {"\xe3\x80\x80x", R"("\u3000x")"},               // ideographic space
      {"\xe2\x80\x83", R"("\u2003")"},                 // em space
      {"\xe1\x9a\x80", R"("\u1680")"},                 // ogham space mark
      {"\xe2\x80\xa8\xe2\x80\xa9", R"("\u2028\u2029")"},  // line and paragraph separators
      {"\xd8\x80", R"("\u0600")"},                      // Arabic number sign (format)
      {"\xe1\xa0\x8e", R"("\u180e")"},                 // Mongolian vowel separator (format)
      {"\xef\xbb\xbf", R"("\ufeff")"},                 // byte order mark (format)
      {"\xc2\xad", R"("\u00ad")"},                      // soft hyphen (format)
      {"\xe2\x80\xae", R"("\u202e")"},                 // right-to-left override
      {"\xf3\xa0\x80\x81", R"("\U000e0001")"},         // language tag
      {"\xcd\xb8", R"("\u0378")"},                      // unassigned
      {"\xf0\xb3\x80\x80", R"("\U00033000")"},         // plane 3 beyond the assigned blocks
      {"\xf0\xb0\x80\x80", "\"\xf0\xb0\x80\x80\""},     // U+30000, assigned since Unicode 13
      {"\xee\x80\x80", R"("\ue000")"},                 // private use
      {"\xf3\xb0\x80\x80", R"("\U000f0000")"},         // supplementary private use
      {"\xef\xbf\xbe", R"("\ufffe")"},                 // non-character
      {"\xed\xa0\x80", R"("\xed\xa0\x80")"},           // a surrogate is no UTF-8 at all
      {"\xc2\x9b", R"("\u009b")"},                      // C1 control
      {"\xcc\x81" "e\xcc\x81", "\"\xcc\x81" "e\xcc\x81\""},    // combining marks print
      {"\xe2\x82\xac \xe2\x9c\x93 \xd9\xa3", "\"\xe2\x82\xac \xe2\x9c\x93 \xd9\xa3\""},  // symbols and digits
      {"\xf0\x9f\xab\xa8", "\"\xf0\x9f\xab\xa8\""},     // U+1FAE8, new in Unicode 15
  };
  for (const auto& c : cases) EXPECT_EQ(quote(c.in), c.want) << c.want;
}

TEST(Quote, BackQuotedForm) {
  EXPECT_EQ(backquote("nosuch"), "`nosuch`");
  EXPECT_EQ(backquote("with\ttab"), "`with\ttab`");
  EXPECT_EQ(backquote("back`tick"), R"("back`tick")");
  EXPECT_EQ(backquote("nl\n"), R"("nl\n")");
  EXPECT_EQ(backquote("csi\xc2\x9b"), R"("csi\u009b")");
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

TEST(Strings, SafeTextDropsEveryControlInOnePass) {
  const struct {
    std::string in, join, keep;
  } cases[] = {
      // OSC 52 (a clipboard write) and a clear-screen, the forms a cloned project would try.
      {"claude\x1b]52;c;ZWNobyBwd25lZA==\x07\x1b[2J\x1b[H", "claude", "claude"},
      {"a\x1b]52;c;eA==\x1b\\b", "ab", "ab"},
      // Removing the ESC between 0xC2 and 0x9B must not leave the two-byte 8-bit CSI behind.
      {"x\xc2\x1b\x9b" "31mred", "x\xef\xbf\xbd\xef\xbf\xbd" "31mred", "x\xef\xbf\xbd\xef\xbf\xbd" "31mred"},
      // The 8-bit forms: CSI up to its final byte, OSC up to ST, other C1 controls alone.
      {"a\xc2\x9b" "2Jb", "ab", "ab"},
      {"a\xc2\x9d" "52;c;eA==\xc2\x9c" "b", "ab", "ab"},
      {"a\xc2\x85\xc2\x80\xc2\x9a" "b", "ab", "ab"},
      // APC (U+009F) starts a string like OSC: it swallows what follows up to its end.
      {"a\xc2\x9f" "hidden\x07" "b", "ab", "ab"},
      {"a\x7f\x01\rb", "ab", "ab"},
      {"line1\nline2\tx", "line1 line2 x", "line1\nline2\tx"},
      // An unterminated string sequence swallows the rest: nothing of it may reach the terminal.
      {"ok\x1b]0;title", "ok", "ok"},
      {"end\x1b", "end", "end"},
      {"caf\xc3\xa9 \xe2\x80\x94", "caf\xc3\xa9 \xe2\x80\x94", "caf\xc3\xa9 \xe2\x80\x94"},
      // Line and paragraph separators break lines like a line feed does.
      {"a\xe2\x80\xa8" "b\xe2\x80\xa9" "c", "a b c", "a\nb\nc"},
      // Bidirectional controls (RLO, LRI..PDI, RLM, ALM) would show the text in another order.
      {"evil\xe2\x80\xae" "txt.exe", "eviltxt.exe", "eviltxt.exe"},
      {"\xe2\x81\xa6" "a\xe2\x81\xa9" "b\xe2\x80\x8f" "c\xd8\x9c" "d\xe2\x80\xaa\xe2\x80\xac", "abcd", "abcd"},
      // Other invisible characters are not controls and stay: a zero-width joiner, a BOM.
      {"a\xe2\x80\x8d" "b\xef\xbb\xbf", "a\xe2\x80\x8d" "b\xef\xbb\xbf", "a\xe2\x80\x8d" "b\xef\xbb\xbf"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(safeText(c.in), c.join) << quote(c.in);
    EXPECT_EQ(safeText(c.in, Lines::Keep), c.keep) << quote(c.in);
  }
}

// The property the cleaning exists for, over every two- and three-byte string of the bytes that
// matter: no C0 control other than tab and line feed, no ESC, no C1 control, valid UTF-8.
TEST(Strings, SafeTextNeverLeavesAControl) {
  const std::string alphabet = std::string("\x1b\x07\x9b\x9c\x9d\xc2\x80[]\\P;a\n\t\r\x7f\xe2\x82", 19) + '\0';
  auto check = [](const std::string& in) {
    const std::string out = safeText(in, Lines::Keep);
    for (std::size_t i = 0; i < out.size();) {
      std::size_t len = 0;
      const char32_t c = utf8::decode(out, i, len);
      ASSERT_NE(c, utf8::kInvalid) << quote(in);
      ASSERT_FALSE((c < 0x20 && c != '\t' && c != '\n') || (c >= 0x7F && c <= 0x9F)) << quote(in);
      i += len;
    }
  };
  for (char a : alphabet) {
    for (char b : alphabet) {
      for (char c : alphabet) check(std::string{a, b, c});
    }
  }
}

// Credentials written into a URL never reach a message; everything else is shown as written.
TEST(Strings, UrlForDisplayHidesCredentials) {
  const struct {
    std::string in, want;
  } cases[] = {
      {"https://example.test/recipes.yaml", "https://example.test/recipes.yaml"},
      {"https://me:s3cret@example.test/r.yaml", "https://me:xxxxx@example.test/r.yaml"},
      {"https://ghp_token@example.test/r.yaml", "https://xxxxx@example.test/r.yaml"},
      {"https://a:b@c@example.test:8443", "https://a:xxxxx@example.test:8443"},
      {"http://example.test/path@v1?x=a@b#c@d", "http://example.test/path@v1?x=a@b#c@d"},
      {"https://u:p@example.test?q=1", "https://u:xxxxx@example.test?q=1"},
      {"file:///tmp/a@b", "file:///tmp/a@b"},
      {"not a url @ all", "not a url @ all"},
      {"", ""},
      // Query parameters whose names mean a credential, in any case and with any prefix.
      {"https://h/r.yaml?access_token=S", "https://h/r.yaml?access_token=xxxxx"},
      {"https://h/r?ref=main&token=S&v=2", "https://h/r?ref=main&token=xxxxx&v=2"},
      {"https://h/b.tgz?X-Amz-Credential=C&X-Amz-Signature=S&X-Amz-Expires=60",
       "https://h/b.tgz?X-Amz-Credential=xxxxx&X-Amz-Signature=xxxxx&X-Amz-Expires=60"},
      {"https://h/b?sv=1&sig=S#frag", "https://h/b?sv=1&sig=xxxxx#frag"},
      {"https://h/?KEY=S&password=P&client_secret=C&private_token=T&api-key=A",
       "https://h/?KEY=xxxxx&password=xxxxx&client_secret=xxxxx&private_token=xxxxx&api-key=xxxxx"},
      {"https://u:p@h/?token=S", "https://u:xxxxx@h/?token=xxxxx"},
      // Names that merely contain a short word, empty values and bare flags stay as written.
      {"https://h/?monkey=1&signed=1&keyboard=2&token=&token", "https://h/?monkey=1&signed=1&keyboard=2&token=&token"},
      {"https://h/?&&a=b", "https://h/?&&a=b"},
  };
  for (const auto& c : cases) EXPECT_EQ(urlForDisplay(c.in), c.want) << c.in;
}

TEST(Error, WrapKeepsKindAndExitCode) {
  const Error inner = notFoundf("account {} not found", quote("x"));
  const Error outer = wrap("applying account \"x\"", inner);
  EXPECT_EQ(outer.message(), "applying account \"x\": account \"x\" not found");
  EXPECT_TRUE(outer.is(ErrorKind::NotFound));

  const Error exit = wrap("running", Error::exit(3));
  EXPECT_TRUE(exit.is(ErrorKind::Exit));
  EXPECT_EQ(exit.exitCode(), 3);
  EXPECT_EQ(fmt::format("[{}]", outer), "[" + outer.message() + "]");
}

}  // namespace
}  // namespace velk
