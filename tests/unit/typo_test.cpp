#include <gtest/gtest.h>

#include "base/typo.h"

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

}  // namespace
}  // namespace velk
