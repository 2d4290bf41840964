// These tests also run on Windows.

#include <gtest/gtest.h>

#include <sstream>

#include "display/display.h"

namespace velk::display {
namespace {

// CheckResult fields in order: Name, Required, Installed, Ok, Found, Error.
TEST(Report, ToolLines) {
  // Each row pairs a result with the exact text printed for it, line feed included. Error wins
  // over the other reasons: the last row has the same fields as the fifth except for its Error
  // text, and that text replaces the one about the undetermined version.
  struct Case {
    CheckResult r;
    const char* line;
  } cases[] = {
      {{"gh", ">=2.0.0", "2.40.1", true, true, ""}, "  OK  gh v2.40.1 (>=2.0.0)\n"},
      {{"gh", "", "2.40.1", true, true, ""}, "  OK  gh v2.40.1\n"},
      {{"jq", "", "", true, true, ""}, "  OK  jq\n"},
      {{"gh", ">=2.0.0", "1.9.0", false, true, ""}, "  FAIL  gh — version 1.9.0, required >=2.0.0\n"},
      {{"gh", ">=2.0.0", "", false, true, ""},
       "  FAIL  gh — found but could not determine version (required >=2.0.0)\n"},
      {{"gh", ">=2.0.0", "", false, false, ""}, "  FAIL  gh — not found\n"},
      // velk's own failure to run the probe, which judges nothing of the tool
      {{"gh", ">=2.0.0", "", false, true, "could not run gh: too many open files"},
       "  FAIL  gh — could not run gh: too many open files\n"},
  };
  for (const auto& c : cases) {
    std::ostringstream out;
    PrintToolResults(out, {c.r});
    EXPECT_EQ(out.str(), c.line);
  }

  // Two results in one call give two lines in the order passed, with nothing between them. The
  // rows are picked by position, jq at 2 and the missing gh at 5, so a row inserted above them
  // shifts what is tested here.
  std::ostringstream both;
  PrintToolResults(both, {cases[2].r, cases[5].r});
  EXPECT_EQ(both.str(), "  OK  jq\n  FAIL  gh — not found\n");
}

TEST(Report, ProviderAndAccountLines) {
  struct ProviderCase {
    CheckResult r;
    const char* line;
  } providers[] = {
      {{"claude", "", "", true, true, ""}, "  OK  provider: claude\n"},
      {{"claude", "", "", false, true, ""}, "  FAIL  provider: claude — found but could not determine version\n"},
      {{"claude", "", "", false, false, ""}, "  FAIL  provider: claude — not found\n"},
      {{"claude", "", "", false, true, "could not run claude: out of memory"},
       "  FAIL  provider: claude — could not run claude: out of memory\n"},
  };
  // A found but failed provider gets its error text if there is one and otherwise the version
  // message; the order of these checks matches that of the tools.
  for (const auto& c : providers) {
    std::ostringstream out;
    PrintProviderResult(out, c.r);
    EXPECT_EQ(out.str(), c.line);
  }
  // AccountResult fields in order: Name, Detail, Ok.
  struct AccountCase {
    AccountResult r;
    const char* line;
  } accounts[] = {
      {{"work", "me@example.com", true}, "  OK  account: work — me@example.com\n"},
      {{"work", "", true}, "  OK  account: work — \n"},
      {{"work", "not logged in", false}, "  FAIL  account: work — not logged in\n"},
      {{"", "", true}, ""},
      {{"", "", false}, ""},  // no account in play prints nothing whatever else is set
  };
  // An empty Detail on a named account keeps the dash and the space after it, so that line ends in
  // a blank. An empty Name suppresses the whole line, newline too, whether Ok is true or false.
  for (const auto& c : accounts) {
    std::ostringstream out;
    PrintAccountResult(out, c.r);
    EXPECT_EQ(out.str(), c.line);
  }
}

// With colour only the mark changes: every line of every kind keeps its text around it.
TEST(Report, ColouredMarks) {
  // The four results cover both marks, each once with a requirement and once without.
  const CheckResult tools[] = {{"gh", ">=2.0.0", "2.40.1", true, true, ""}, {"gh", ">=2.0.0", "1.9.0", false, true, ""},
                               {"jq", "", "", true, true, ""}, {"fd", "", "", false, false, ""}};
  for (const auto& r : tools) {
    std::ostringstream plain, coloured;
    PrintToolResults(plain, {r});
    PrintToolResults(coloured, {r}, Colour::On);
    std::string want = plain.str();
    const std::string markText = r.Ok ? "OK" : "FAIL";
    // The mark starts at index 2, after the two leading spaces. Its length is 2 for OK and 4 for
    // FAIL, so replacing exactly that many characters leaves the spaces behind it alone: "  OK
    // jq" becomes two spaces, green OK, reset, then "  jq".
    want.replace(2, markText.size(), (r.Ok ? "\x1b[32m" : "\x1b[31m") + markText + "\x1b[0m");
    EXPECT_EQ(coloured.str(), want);
  }
  std::ostringstream provider, account;
  PrintProviderResult(provider, {"claude", "", "", false, false, ""}, Colour::On);
  EXPECT_EQ(provider.str(), "  \x1b[31mFAIL\x1b[0m  provider: claude — not found\n");
  PrintAccountResult(account, {"work", "me", true}, Colour::On);
  EXPECT_EQ(account.str(), "  \x1b[32mOK\x1b[0m  account: work — me\n");
  EXPECT_EQ(Painted("done", true, Colour::Off), "done");
  EXPECT_EQ(Painted("done", false, Colour::On), "\x1b[31mdone\x1b[0m");
}

TEST(Report, AllOk) {
  using checker::AllOk;
  const CheckResult ok{"a", "", "", true, true, ""};
  // Found is true here and Ok false, so the checks below fail if mere presence is taken for
  // success.
  const CheckResult bad{"b", "", "", false, true, ""};
  // An empty list has nothing that failed and counts as OK.
  EXPECT_TRUE(AllOk({}));
  EXPECT_TRUE(AllOk({ok, ok}));
  EXPECT_FALSE(AllOk({ok, bad}));
  EXPECT_FALSE(AllOk({bad}));
}

}  // namespace
}  // namespace velk::display
