// Keys velk does not know in velk.yaml and ~/.velk/config.yaml: still ignored, but each is named
// once on standard error, with the known key it is closest to.

#include <gtest/gtest.h>

#include <string>

#include "e2e/support/sandbox.h"

namespace velk::test {
namespace {

const std::string kReport =
    "Velk — environment check\n"
    "───────────────────────\n"
    "  OK  provider: claude\n"
    "  OK  gh v2.40.1 (>=2)\n"
    "\nAll checks passed!\n";

void writeProject(const Sandbox& sb, bool typos) {
  writeFile(sb.project / "velk.yaml",
                 std::string("provider: claude\n") +
                     (typos ? "tool:\n- name: jq\n\"\\e[31mred\": 1\n" : "") +
                     "tools:\n- name: gh\n  version: '>=2'\n" + (typos ? "  vesion: '>=9'\n  owner: me\n" : ""));
}

TEST(TypoWarning, UnknownKeysOfTheProjectFileAreNamedOnStandardError) {
  Sandbox sb;
  sb.script("claude", "echo 'claude 1.0.0'\n");
  sb.script("gh", "echo 'gh version 2.40.1'\n");

  writeProject(sb, false);
  const auto clean = sb.velk({"check"});
  EXPECT_EQ(clean.out, kReport);
  EXPECT_EQ(clean.err, "");

  writeProject(sb, true);
  const std::string warnings =
      "warning: velk.yaml: unknown key \"tool\" (did you mean \"tools\"?)\n"
      "warning: velk.yaml: unknown key \"\\x1b[31mred\"\n"
      "warning: velk.yaml: unknown key \"vesion\" in a tools entry (did you mean \"version\"?)\n"
      "warning: velk.yaml: unknown key \"owner\" in a tools entry\n";
  auto r = sb.velk({"check"});
  EXPECT_EQ(r.out, clean.out);  // the keys are still ignored
  EXPECT_EQ(r.err, warnings);
  EXPECT_EQ(r.status, 0);

  // Every command that reads the file says it once.
  r = sb.velk({});
  EXPECT_EQ(r.err, warnings);
  r = sb.velk({"account", "status", "--account", "x"});  // reads velk.yaml for the account
  EXPECT_TRUE(r.err.starts_with(warnings)) << r.err;
  EXPECT_EQ(r.err.find("warning:", warnings.size()), std::string::npos) << r.err;
  r = sb.velk({"add", "jq", "--version", ">=1"});
  EXPECT_EQ(r.err, warnings);
  EXPECT_EQ(r.status, 0);
}

TEST(TypoWarning, UnknownKeysAndIncompleteBindingsOfTheUserConfig) {
  Sandbox sb;
  sb.script("claude", "echo 'claude 1.0.0'\n");
  sb.script("gh", "echo 'gh version 2.40.1'\n");
  writeProject(sb, false);
  const auto config = sb.home / ".velk" / "config.yaml";
  fs::create_directories(config.parent_path());
  writeFile(config,
                 "binding: []\n"
                 "bindings:\n"
                 "- path: /nowhere\n"
                 "  acount: work\n"
                 "- account: home\n"
                 "- path: /elsewhere\n"
                 "  accounts: {claude: work}\n");
  const std::string file = "warning: " + config.string() + ": ";
  const std::string warnings =
      file + "unknown key \"binding\" (did you mean \"bindings\"?)\n" +
      file + "unknown key \"acount\" in a binding (did you mean \"account\"?)\n" +
      file + "line 3: binding without \"account\" or \"accounts\"\n" +
      file + "line 5: binding without \"path\"\n";

  auto r = sb.velk({"check"});
  EXPECT_EQ(r.out, kReport);
  EXPECT_EQ(r.err, warnings);
  EXPECT_EQ(r.status, 0);

  // velk.yaml's warnings come first, each file's once.
  writeFile(sb.project / "velk.yaml", "provider: claude\nacount: work\ntools:\n- name: gh\n  version: '>=2'\n");
  r = sb.velk({"check"});
  EXPECT_EQ(r.out, kReport);
  EXPECT_EQ(r.err, "warning: velk.yaml: unknown key \"acount\" (did you mean \"account\"?)\n" + warnings);
}

}  // namespace
}  // namespace velk::test
