// Keys velk does not know in velk.yaml and ~/.velk/config.yaml: still ignored, but each is named
// once on standard error, with the known key it is closest to.

#include <gtest/gtest.h>

#include <string>
#include <vector>


#include "e2e/support/sandbox.h"
#include "e2e/support/texts.h"

namespace velk::test {
namespace {

const std::string kReport =
    kHeading +
    "  OK  provider: claude\n"
    "  OK  gh v2.40.1 (>=2)\n"
    "\nAll checks passed!\n";

void writeProject(const Sandbox& sb, bool typos) {
  writeFile(sb.project / "velk.yaml",
                 std::string("provider: claude\n") +
                     (typos ? "tool:\n- name: jq\n\"\\e[31mred\": 1\n" : "") +
                     "tools:\n- name: gh\n  version: '>=2'\n" + (typos ? "  vesion: '>=9'\n  owner: me\n" : ""));
}

// The fake provider and tool, a clean velk.yaml, and the directory of config.yaml, whose path
// is returned.
fs::path userConfigWorld(Sandbox& sb) {
  sb.script("claude", "echo 'claude 1.0.0'\n");
  sb.script("gh", "echo 'gh version 2.40.1'\n");
  writeProject(sb, false);
  const auto config = sb.home / ".velk" / "config.yaml";
  fs::create_directories(config.parent_path());
  return config;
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
  const auto config = userConfigWorld(sb);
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

// Every kind of key a file can hold is named readably, in file order, one line each: keys that
// are no text, keys spelt in other letters, keys that would drive the terminal, very long keys.
TEST(TypoWarning, EveryKindOfUnknownKeyInTheProjectFile) {
  Sandbox sb;
  sb.script("claude", "echo 'claude 1.0.0'\n");
  sb.script("gh", "echo 'gh version 2.40.1'\n");
  const std::string longKey(300, 'k');
  const struct {
    std::string yaml;  // put between "provider: claude" and the tools list
    std::string warnings;
  } cases[] = {
      {"1: x\n", "warning: velk.yaml: unknown key \"1\"\n"},
      {"~: x\n", "warning: velk.yaml: unknown key null\n"},
      {"\"null\": x\n", "warning: velk.yaml: unknown key \"null\"\n"},
      {"? [a, b]\n: x\n", "warning: velk.yaml: unknown key (a list)\n"},
      {"? {k: v}\n: x\n", "warning: velk.yaml: unknown key (a mapping)\n"},
      {"<<: {mode: isolated}\n", "warning: velk.yaml: unknown key \"<<\"\n"},
      {"Tools: []\nPROVIDER: x\nMods: x\n",
       "warning: velk.yaml: unknown key \"Tools\" (did you mean \"tools\"?)\n"
       "warning: velk.yaml: unknown key \"PROVIDER\" (did you mean \"provider\"?)\n"
       "warning: velk.yaml: unknown key \"Mods\" (did you mean \"mode\"?)\n"},
      {"\"\\e]0;title\\a\\e[2J\": x\n\"\\x9b31m\\u202e\": x\n",
       "warning: velk.yaml: unknown key \"\\x1b]0;title\\a\\x1b[2J\"\n"
       "warning: velk.yaml: unknown key \"\\u009b31m\\u202e\"\n"},
      {longKey + "s: x\n", "warning: velk.yaml: unknown key \"" + std::string(64, 'k') + "\"…\n"},
      {"zz: 1\nyy: 2\nxx: 3\n",
       "warning: velk.yaml: unknown key \"zz\"\nwarning: velk.yaml: unknown key \"yy\"\n"
       "warning: velk.yaml: unknown key \"xx\"\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.yaml);
    writeFile(sb.project / "velk.yaml", "provider: claude\n" + c.yaml + "tools:\n- name: gh\n  version: '>=2'\n");
    const auto r = sb.velk({"check"});
    EXPECT_EQ(r.out, kReport);
    EXPECT_EQ(r.err, c.warnings);
    EXPECT_EQ(r.status, 0);
  }

  // Inside a tools entry the same, and with --json standard output is the document alone.
  writeFile(sb.project / "velk.yaml",
            "provider: claude\ntools:\n- name: gh\n  version: '>=2'\n  ~: x\n  Name: y\n  [v]: z\n");
  const auto r = sb.velk({"check", "--json"});
  EXPECT_EQ(r.err,
            "warning: velk.yaml: unknown key null in a tools entry\n"
            "warning: velk.yaml: unknown key \"Name\" in a tools entry (did you mean \"name\"?)\n"
            "warning: velk.yaml: unknown key (a list) in a tools entry\n");
  auto doc = json::parse(r.out);
  ASSERT_TRUE(doc) << r.out;
  EXPECT_EQ(r.status, 0);
}

// config.yaml: keys that are no text, providers misspelt in a binding's accounts, and empty
// binding entries.
TEST(TypoWarning, EveryKindOfUnknownKeyAndEmptyBindingInTheUserConfig) {
  Sandbox sb;
  const auto config = userConfigWorld(sb);
  const std::string file = "warning: " + config.string() + ": ";
  const struct {
    std::string yaml;
    std::string warnings;
  } cases[] = {
      {"~: 1\n\"\": 2\n? [a]\n: 3\n? [b]\n: 4\n7: 5\nBindings: []\n",
       file + "unknown key null\n" + file + "unknown key \"\"\n" + file + "unknown key (a list)\n" + file +
           "unknown key (a list)\n" + file + "unknown key \"7\"\n" + file +
           "unknown key \"Bindings\" (did you mean \"bindings\"?)\n"},
      {"bindings:\n- path: /x\n  account: w\n  ~: 1\n  [a]: 2\n  accountz: 3\n  \"\\e[8m\": 4\n",
       file + "unknown key null in a binding\n" + file + "unknown key (a list) in a binding\n" + file +
           "unknown key \"accountz\" in a binding (did you mean \"account\"?)\n" + file +
           "unknown key \"\\x1b[8m\" in a binding\n"},
      {"bindings:\n- path: /x\n  accounts: {claud: w, Codex: v, ~: u, copilot: t}\n",
       file + "unknown key \"claud\" in a binding's accounts (did you mean \"claude\"?)\n" + file +
           "unknown key \"Codex\" in a binding's accounts (did you mean \"codex\"?)\n" + file +
           "unknown key null in a binding's accounts\n"},
      {"bindings:\n- ~\n- account: w\n- path: /x\n- {path: /x, account: w}\n",
       file + "line 2: binding without \"path\"\n" + file + "line 2: binding without \"account\" or \"accounts\"\n" +
           file + "line 3: binding without \"path\"\n" + file +
           "line 4: binding without \"account\" or \"accounts\"\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.yaml);
    writeFile(config, c.yaml);
    const auto r = sb.velk({"check"});
    EXPECT_EQ(r.out, kReport);
    EXPECT_EQ(r.err, c.warnings);
    EXPECT_EQ(r.status, 0);
  }
}

}  // namespace
}  // namespace velk::test
