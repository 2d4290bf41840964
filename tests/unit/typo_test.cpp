#include <gtest/gtest.h>

#include <sstream>

#include "base/typo.h"
#include "cmd/warnings.h"

namespace velk {
namespace {

TEST(EditDistance, Table) {
  const struct {
    const char* a;
    const char* b;
    std::size_t want;
  } cases[] = {
      {"", "", 0},       {"tools", "tools", 0}, {"tool", "tools", 1}, {"acount", "account", 1},
      {"vesrion", "version", 2}, {"", "mode", 4}, {"name", "mode", 3}, {"abc", "xyz", 3},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(editDistance(c.a, c.b), c.want) << c.a << " / " << c.b;
    EXPECT_EQ(editDistance(c.b, c.a), c.want) << c.b << " / " << c.a;
  }
}

TEST(UnknownKeyText, SuggestsTheClosestWithinTwoEdits) {
  const std::initializer_list<std::string_view> known = {"path", "account", "accounts"};
  EXPECT_EQ(unknownKeyText("acount", "", known), R"(unknown key "acount" (did you mean "account"?))");
  // Equally close: the first known key wins; "accountz" is 1 from "accounts", 1 from "account".
  EXPECT_EQ(unknownKeyText("accountz", " in a binding", known),
            R"(unknown key "accountz" in a binding (did you mean "account"?))");
  EXPECT_EQ(unknownKeyText("pathxyz", "", known), R"(unknown key "pathxyz")");
  // Three edits away: no guess. Control bytes are escaped, never passed through.
  EXPECT_EQ(unknownKeyText("pxxxh", "", known), R"(unknown key "pxxxh")");
  EXPECT_EQ(unknownKeyText("\x1b[31mpath", "", known), R"(unknown key "\x1b[31mpath")");
}

TEST(UnknownKeyText, LetterCaseLengthAndTies) {
  const std::initializer_list<std::string_view> known = {"provider", "account", "args", "mode", "tools"};
  const struct {
    std::string key;
    std::string want;
  } cases[] = {
      {"TOOLS", R"(unknown key "TOOLS" (did you mean "tools"?))"},
      {"Acount", R"(unknown key "Acount" (did you mean "account"?))"},
      {"mo", R"(unknown key "mo" (did you mean "mode"?))"},
      {"m", R"(unknown key "m")"},
      // "ards" is one edit from "args" and two from "mode": the closer wins; "mods" is one
      // from "mode" only.
      {"ards", R"(unknown key "ards" (did you mean "args"?))"},
      {"mods", R"(unknown key "mods" (did you mean "mode"?))"},
      // Cut at 64 bytes, never inside a character; no guess is made from a long key.
      {std::string(70, 'x'), "unknown key \"" + std::string(64, 'x') + "\"…"},
      {std::string(63, 'x') + "é", "unknown key \"" + std::string(63, 'x') + "\"…"},
      {std::string(62, 'x') + "é", "unknown key \"" + std::string(62, 'x') + "é\""},
  };
  for (const auto& c : cases) EXPECT_EQ(unknownKeyText(c.key, "", known), c.want) << c.key;
  // Equally close: the first known key, whatever the order of the call.
  EXPECT_EQ(unknownKeyText("accountz", "", {"accounts", "account"}),
            R"(unknown key "accountz" (did you mean "accounts"?))");
}

// A file read twice in one run (a command that opens the project again) warns once; another
// list still prints, and a key repeated within one list keeps its lines.
TEST(PrintWarnings, AListPrintedBeforeIsNotPrintedAgain) {
  std::ostringstream out, captured;
  std::istringstream in;
  cmd::Context ctx(in, out, captured);
  cmd::printWarnings(ctx, {"f: unknown key \"a\" in a tools entry", "f: unknown key \"a\" in a tools entry"});
  cmd::printWarnings(ctx, {"f: unknown key \"a\" in a tools entry", "f: unknown key \"a\" in a tools entry"});
  cmd::printWarnings(ctx, {"g: unknown key \"\\x1b\"\x1b[2J"});
  EXPECT_EQ(ctx.warningLines, 3u);
  EXPECT_EQ(captured.str(),
            "warning: f: unknown key \"a\" in a tools entry\nwarning: f: unknown key \"a\" in a tools entry\n"
            "warning: g: unknown key \"\\x1b\"\n");
}

}  // namespace
}  // namespace velk
