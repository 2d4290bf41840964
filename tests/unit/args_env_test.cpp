// The provider's arguments as velk.yaml writes them, and the environment changes `velk env`
// prints for each shell.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "base/shellwords.h"
#include "base/strings.h"
#include "cmd/env_script.h"
#include "config/config.h"
#include "config/edit.h"

namespace velk {
namespace {

using Words = std::vector<std::string>;

// Quotes group characters but do not end a word, so x"y z"w is one word, while an empty pair of
// quotes is a word of its own. Variables and wildcards stay as typed, quoted or not. A backslash
// as the last character has nothing to escape and is kept.
TEST(ShellWords, ReadsAsAShellWithoutExpansion) {
  const struct {
    std::string in;
    Words want;
  } cases[] = {
      {"", {}},
      {" \t\n ", {}},
      {"--model  opus", {"--model", "opus"}},
      {"--permission-mode \"accept edits\"", {"--permission-mode", "accept edits"}},
      {"'a b' c", {"a b", "c"}},
      {"\"\" ''", {"", ""}},
      {"x\"y z\"w", {"xy zw"}},
      {"'it'\\''s'", {"it's"}},
      {"\"a\\\"b\\\\c\\$d\\e\"", {"a\"b\\c$d\\e"}},  // in double quotes \ escapes only $ ` " \ newline
      {"'\\n' \"$HOME\" *", {"\\n", "$HOME", "*"}},
      {"a\\ b \\'c", {"a b", "'c"}},
      {"a\\\nb", {"ab"}},
      {"caf\xc3\xa9\xe2\x80\x83x", {"caf\xc3\xa9", "x"}},  // Unicode white space separates, as before
      {"trailing\\", {"trailing\\"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(shellWords(c.in), std::optional<Words>(c.want)) << c.in;
  }
  // For an unclosed quote the function reports the offset, from zero, at which that quote opens.
  // In "ok" 'no the first pair is complete, so the answer is 5; in "a\" the second quote is
  // escaped and closes nothing, so it is 0.
  for (const auto& [in, at] : {std::pair<std::string, std::size_t>{"a \"b", 2}, {"'x", 0}, {"\"ok\" 'no", 5}, {"\"a\\\"", 0}}) {
    // A value none of the cases expects, so a call that does not write the offset is caught.
    std::size_t open = 99;
    EXPECT_EQ(shellWords(in, &open), std::nullopt) << in;
    EXPECT_EQ(open, at) << in;
  }
}

TEST(ConfigArgs, ListAndStringFormsReadAndWriteBack) {
  auto list = config::Parse("provider: claude\nargs:\n  - --model\n  - \"a b\"\n  -\n");
  ASSERT_TRUE(list) << list.error().message();
  EXPECT_EQ(list->providerArgs(), (Words{"--model", "a b", ""}));
  // Writing back keeps the list form but not its spelling: the indentation and the quotes around
  // "a b" go, the bare dash becomes an explicit empty string, and a tools key appears. The next
  // line checks that the meaning survives.
  EXPECT_EQ(config::Marshal(*list).value(), "provider: claude\nargs:\n- --model\n- a b\n- \"\"\ntools: []\n");
  EXPECT_EQ(config::Parse(config::Marshal(*list).value()).value(), *list);

  auto text = config::Parse("provider: claude\nargs: --x 'y z'\n");
  ASSERT_TRUE(text);
  EXPECT_EQ(text->providerArgs(), (Words{"--x", "y z"}));
  // The string form is split only when the arguments are asked for; the file gets the original
  // string back, not a list.
  EXPECT_EQ(config::Marshal(*text).value(), "provider: claude\nargs: --x 'y z'\ntools: []\n");

  auto empty = config::Parse("provider: claude\nargs: []\n");
  ASSERT_TRUE(empty);
  EXPECT_EQ(config::Marshal(*empty).value(), "provider: claude\nargs: []\ntools: []\n");

  // The value starts at column 7, after "args: ". The quote is at offset 2 for shellWords, and the
  // message counts from one, hence character 3.
  EXPECT_EQ(config::Parse("provider: claude\nargs: a \"b\n").error().message(),
            "parsing velk.yaml: line 2, column 7: \"args\" has a double quote that is never closed (at character 3 "
            "of the value); close it, or write args as a list");
  EXPECT_EQ(config::Parse("provider: claude\nargs: [a, {b: c}]\n").error().message(),
            "parsing velk.yaml: line 2, column 11: each entry of \"args\" must be a string, not a mapping");
}

// An empty reason means the text was edited in place, so comments and layout elsewhere survive: "#
// about b" stays, while the comment on the removed entry goes with it. With a reason, the entry is
// still removed but the file is written anew. Removing the last tool leaves "tools: []" either
// way.
TEST(ConfigRemove, EditsInPlaceOrSaysWhyNot) {
  const struct {
    std::string before, name, after, reason;
  } cases[] = {
      {"provider: claude\ntools:\n- name: a\n- name: b\n", "a", "provider: claude\ntools:\n- name: b\n", ""},
      {"provider: claude\ntools:\n  - name: a\n    version: ^1.0.0   # x\n  # about b\n  - name: b\n", "a",
       "provider: claude\ntools:\n  # about b\n  - name: b\n", ""},
      {"provider: claude\ntools:\n- name: a\n- name: b\n# end\nmode: isolated\n", "b",
       "provider: claude\ntools:\n- name: a\n# end\nmode: isolated\n", ""},
      {"provider: claude\ntools:\n- name: a\n", "a", "provider: claude\ntools: []\n", ""},
      {"provider: claude\ntools:\n-\n  name: a\n- name: b\n", "a", "provider: claude\ntools:\n- name: b\n",
       "the layout could not be followed"},
      {"provider: claude\ntools: [{name: a}]\n", "a", "provider: claude\ntools: []\n", "the tools list is written in flow style"},
  };
  for (const auto& c : cases) {
    auto cfg = config::Parse(c.before);
    ASSERT_TRUE(cfg) << c.before;
    auto r = config::textAfterRemove(c.before, *cfg, c.name);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->text, c.after) << c.before;
    EXPECT_EQ(r->rewriteReason, c.reason) << c.before;
  }
}

TEST(EnvScript, QuotesForEachShellAndHidesSecrets) {
  // GONE is missing from the second list and becomes an unset; HOME and SAME are equal in both and
  // give no line. "bad-name" cannot be a shell variable, so it appears neither in the scripts nor
  // among the hidden names.
  const platform::EnvList from{"HOME=/h", "PATH=/bin", "GONE=1", "SAME=x"};
  const platform::EnvList to{"HOME=/h", "PATH=/p/it's $x:/bin", "SAME=x", "ANTHROPIC_API_KEY=k", "NEW=a\\b\nc", "bad-name=1"};
  const auto hidden = cmd::envChanges(from, to, false);
  EXPECT_EQ(hidden.hidden, Words{"ANTHROPIC_API_KEY"});
  EXPECT_EQ(hidden.unset, Words{"GONE"});
  // Nothing can be escaped inside single quotes here, so the quote in "it's" is written by
  // closing, adding \' and opening again.
  EXPECT_EQ(*cmd::envScript(hidden, "bash"),
            "unset GONE\nexport PATH='/p/it'\\''s $x:/bin'\nexport NEW='a\\b\nc'\n");
  EXPECT_EQ(*cmd::envScript(hidden, "fish"), "set -e GONE\nset -gx PATH '/p/it\\'s $x' '/bin'\nset -gx NEW 'a\\\\b\nc'\n");
  // PowerShell writes a single quote inside single quotes by doubling it and leaves backslashes
  // alone.
  EXPECT_EQ(*cmd::envScript(hidden, "powershell"),
            "Remove-Item -ErrorAction SilentlyContinue Env:GONE\n$env:PATH = '/p/it''s $x:/bin'\n$env:NEW = 'a\\b\nc'\n");
  EXPECT_EQ(cmd::envScript(hidden, "tcsh"), std::nullopt);
  const auto shown = cmd::envChanges(from, to, true);
  EXPECT_TRUE(shown.hidden.empty());
  EXPECT_EQ(*cmd::envScript(shown, "zsh"),
            "unset GONE\nexport PATH='/p/it'\\''s $x:/bin'\nexport ANTHROPIC_API_KEY='k'\nexport NEW='a\\b\nc'\n");
  // "db_password" shows that the match ignores letter case and is not limited to the providers'
  // own variables.
  for (const char* name : {"COPILOT_GITHUB_TOKEN", "GH_TOKEN", "OPENAI_API_KEY", "db_password", "OPENCODE_AUTH_CONTENT"}) {
    EXPECT_TRUE(cmd::secretName(name)) << name;
  }
  for (const char* name : {"CLAUDE_CONFIG_DIR", "CODEX_HOME", "PATH", "XDG_DATA_HOME"}) EXPECT_FALSE(cmd::secretName(name)) << name;
}

}  // namespace
}  // namespace velk
