// These tests also run on Windows.

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <filesystem>
#include <optional>
#include <string>

#include "account/adapter.h"
#include "platform/abspath.h"
#include "platform/file.h"
#include "state/paths.h"
#include "support/files.h"
#include "unit/portable.h"
#include "userconfig/userconfig.h"

namespace velk::userconfig {
namespace {

namespace fs = std::filesystem;

using testsupport::ScopedEnv;
using testsupport::writeFile;
using testsupport::kHomeVar;

// Hands the parser the same provider names that the Load tests pass, so both go by one list.
Result<Config> parseText(std::string_view text) { return Parse(text, account::ProviderNames()); }

// An absolute path written the POSIX way, in the platform's own form: "/work/x" stays on POSIX
// and is "C:\\work\\x" on Windows, so that one table serves both.
std::string P(std::string_view posix) {
#ifdef _WIN32
  std::string s = "C:" + std::string(posix);
  std::replace(s.begin(), s.end(), '/', '\\');
  return s;
#else
  return std::string(posix);
#endif
}

// `rel` (written with "/") below the directory `base`, in the platform's form.
std::string below(const std::string& base, std::string_view rel) {
  // P("") is "C:" on Windows and empty on POSIX. Cutting that many characters off P("/rel/dir")
  // leaves "\\rel\\dir" or "/rel/dir", which can follow a base that already has its drive.
  return base + P(std::string("/") + std::string(rel)).substr(P("").size());
}

// The account the bindings alone name for a run (no flag, VELK_ACCOUNT or project account), or
// nullopt when none applies.
std::optional<std::string> boundAccount(const Config& cfg, const std::string& dir, std::string_view provider) {
  // The flag, the environment value and the project account are passed empty, so a binding is the
  // one source left that can supply a name; any other source means that none applied.
  const AccountChoice choice = resolveAccount("", "", &cfg, dir, provider, "");
  if (choice.Source != AccountSource::Binding) return std::nullopt;
  return choice.Name;
}

TEST(NormalizePath, Forms) {
  // Fixes the home directory so that the "~" rows have a known answer on each machine.
  ScopedEnv home(kHomeVar, P("/home/ann"));
  const std::string cwd = platform::pathText(fs::current_path());
  // White space around the path, trailing slashes and a trailing "**" are removed, and the rest is
  // made absolute and cleaned. "**" goes even without a slash before it, so "/work/client**" names
  // the directory itself. A ".." at the root has nowhere to go: "/work/../../etc" ends as "/etc".
  struct Case {
    std::string in, want;
  } cases[] = {
      {P("/work/client"), P("/work/client")},
      {"  " + P("/work/client") + " \t", P("/work/client")},
      {P("/work/client/"), P("/work/client")},
      {P("/work/client///"), P("/work/client")},
      {P("/work/client/**"), P("/work/client")},
      {P("/work/client**"), P("/work/client")},
      {P("/work//client/./app/.."), P("/work/client")},
      {P("/work/../../etc"), P("/etc")},
      {"~", P("/home/ann")},
      {"~/", P("/home/ann")},
      {"~/src", P("/home/ann/src")},
      {"~/src/../lib/", P("/home/ann/lib")},
      {"~ann/src", below(cwd, "~ann/src")},  // only the user's own ~ is expanded
      {"rel/dir", below(cwd, "rel/dir")},
      {P("/Work/Client"), P("/Work/Client")},  // letter case is kept
      {P("/."), P("/")},
  };
  for (const auto& c : cases) {
    auto got = normalizePath(c.in);
    ASSERT_TRUE(got) << c.in << ": " << got.error().message();
    EXPECT_EQ(*got, c.want) << c.in;
  }
}

TEST(NormalizePath, NothingLeftIsAnError) {
  for (const char* in : {"", "   ", "/", "///", "**", "/**", " //** "}) {
    auto got = normalizePath(in);
    // The streamed text is evaluated only on failure, which is when got holds a value, so the
    // dereference is valid.
    ASSERT_FALSE(got) << "'" << in << "' gave " << *got;
    EXPECT_EQ(got.error().message(), "empty binding path");
  }
}

TEST(NormalizePath, UnknownHomeIsReported) {
  ScopedEnv home(kHomeVar, std::nullopt);
  // Without the variable the system's own record answers; either way "~" never stays literal.
  auto got = normalizePath("~/x");
  // Which branch runs depends on the system, so the test accepts a resolved home or a clear error,
  // but not a path with "~" left in it.
  if (got) {
    EXPECT_EQ(fs::path(*got).filename(), "x");
    EXPECT_EQ(got->find('~'), std::string::npos);
  } else {
    EXPECT_TRUE(got.error().message().starts_with("getting home directory: "));
  }
}

// Containment goes by whole path components: "/work/clientele" starts with the characters of
// "/work/client" but is not inside it. The root needs care because it already ends in a separator;
// adding another before comparing would match nothing. Letter case counts, on Windows as well.
TEST(IsUnderOrEqual, Table) {
  struct Case {
    std::string path, base;
    bool want;
  } cases[] = {
      {P("/work/client"), P("/work/client"), true},
      {P("/work/client/app"), P("/work/client"), true},
      {P("/work/client/app/deep"), P("/work/client"), true},
      {P("/work/clientele"), P("/work/client"), false},
      {P("/work"), P("/work/client"), false},
      {P("/Work/client"), P("/work/client"), false},
      {P("/work/client"), P("/"), true},
      {P("/"), P("/"), true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(platform::isWithin(c.path, c.base), c.want) << c.path << " under " << c.base;
  }
}

TEST(Parse, ReadsBindings) {
  auto cfg = parseText(R"(# my bindings
bindings:
  - path: ~/work/acme
    accounts:
      claude: acme-claude
      codex: acme-codex
  - path: /srv/beta
    account: beta
    note: ignored
  - path: /srv/empty
    account:
    accounts:
      claude:
other: ignored too
)");
  ASSERT_TRUE(cfg) << cfg.error().message();
  // ASSERT, because the lines below index into the list.
  ASSERT_EQ(cfg->Bindings.size(), 3u);
  // The path is kept as written in the file. Expanding "~" is left to the lookup, as the Resolve
  // tests show with "~/src".
  EXPECT_EQ(cfg->Bindings[0].Path, "~/work/acme");
  EXPECT_EQ(cfg->Bindings[0].Account, "");
  EXPECT_EQ(cfg->Bindings[0].Accounts,
            (std::map<std::string, std::string>{{"claude", "acme-claude"}, {"codex", "acme-codex"}}));
  EXPECT_EQ(cfg->Bindings[1].Path, "/srv/beta");
  EXPECT_EQ(cfg->Bindings[1].Account, "beta");
  EXPECT_TRUE(cfg->Bindings[1].Accounts.empty());
  EXPECT_EQ(cfg->Bindings[2].Account, "");
  // A provider with no value is kept as an empty name, not dropped; the lookup later falls back to
  // the binding's account for it.
  EXPECT_EQ(cfg->Bindings[2].Accounts.at("claude"), "");
  // The top level is read first; an "account:" left empty still counts as written.
  EXPECT_EQ(cfg->Warnings, (std::vector<std::string>{"unknown key \"other\"",
                                                     "unknown key \"note\" in a binding"}));
}

TEST(Parse, WarnsOfLikelyTyposAndIncompleteBindings) {
  auto cfg = parseText("binding: 1\n"
                   "bindings:\n"
                   "  - path: /a\n"
                   "    acount: x\n"
                   "  - {account: y, Path: /b}\n"
                   "  - path: /c\n"
                   "    accounts: {claude: z}\n");
  ASSERT_TRUE(cfg) << cfg.error().message();
  EXPECT_EQ(cfg->Bindings.size(), 3u);
  EXPECT_EQ(cfg->Warnings, (std::vector<std::string>{
                               "unknown key \"binding\" (did you mean \"bindings\"?)",
                               "unknown key \"acount\" in a binding (did you mean \"account\"?)",
                               "line 3: binding without \"account\" or \"accounts\"",
                               "unknown key \"Path\" in a binding (did you mean \"path\"?)",
                               "line 5: binding without \"path\"",
                           }));
}

// YAML reads a plain ~ as null; as a binding path it is the home directory, as "~" is. A null
// spelt otherwise, or nothing at all, gives no path, as "" does.
TEST(Parse, TildeAsNullIsHome) {
  // The value alone cannot tell "~" from "null", so the spelling in the source decides. That is
  // why "~" is tried before a comment, inside a flow mapping and as the very last character of the
  // text. "~x" is an ordinary string to YAML.
  const struct {
    const char* text;
    const char* path;
  } cases[] = {
      {"bindings:\n  - path: ~\n    account: a\n", "~"},
      {"bindings:\n  - path: ~   # everything of mine\n    account: a\n", "~"},
      {"bindings:\n  - {path: ~, account: a}\n", "~"},
      {"bindings:\n  - account: a\n    path: ~", "~"},
      {"bindings:\n  - path: \"~\"\n    account: a\n", "~"},
      {"bindings:\n  - path: '~/'\n    account: a\n", "~/"},
      {"bindings:\n  - path: null\n    account: a\n", ""},
      {"bindings:\n  - path: Null\n    account: a\n", ""},
      {"bindings:\n  - path:\n    account: a\n", ""},
      {"bindings:\n  - path: ~x\n    account: a\n", "~x"},
  };
  for (const auto& c : cases) {
    auto cfg = parseText(c.text);
    ASSERT_TRUE(cfg) << c.text << ": " << cfg.error().message();
    ASSERT_EQ(cfg->Bindings.size(), 1u) << c.text;
    EXPECT_EQ(cfg->Bindings[0].Path, c.path) << c.text;
  }
}

TEST(Parse, EmptyForms) {
  // A file without bindings is valid, including one that holds only an unknown key; it gives a
  // configuration that binds nothing.
  for (const char* text : {"", "\n", "# only a comment\n", "bindings:\n", "bindings: []\n", "other: 1\n"}) {
    auto cfg = parseText(text);
    ASSERT_TRUE(cfg) << text << ": " << cfg.error().message();
    EXPECT_TRUE(cfg->Bindings.empty()) << text;
  }
}

// Each bad file is refused with the fault it has, where it has it.
TEST(Parse, RejectsBadFiles) {
  const struct {
    const char* text;
    const char* error;
  } cases[] = {
      {"bindings: [\n", "line 2, column 1: flow sequence without a closing bracket"},
      {"bindings:\n  - path: \"/a\n    account: a\n", "line 2, column 11: wrongly indented double-quoted scalar"},
      {"- path: /a\n", "the file must hold a mapping"},
      {"bindings: /a\n", "line 1: bindings must be a list"},
      {"bindings:\n  - /a\n", "line 2: a binding must be a mapping"},
      {"bindings:\n  - path: [/a]\n", "line 2: path must be a text"},
      {"bindings:\n  - path: /a\n    accounts: x\n", "line 3: accounts must be a mapping"},
      {"bindings:\n  - path: /a\n    path: /b\n", "line 3, column 5: mapping key \"path\" already defined at line 2"},
      {"bindings: []\nbindings: []\n", "line 2, column 1: mapping key \"bindings\" already defined at line 1"},
      {"~: 1\n\"\": 2\n~: 3\n", "line 3, column 1: mapping key null already defined at line 1"},
      {"bindings:\n  - path: /a\n    accounts:\n      claude: [x]\n", "line 4: an account name must be a text"},
  };
  for (const auto& c : cases) {
    const auto got = parseText(c.text);
    ASSERT_FALSE(got) << c.text;
    EXPECT_EQ(got.error().message(), c.error) << c.text;
  }
}

TEST(Load, FileStates) {
  testsupport::ScratchDir scratch("velk-userconfig-");
  const fs::path home = scratch.path;
  fs::create_directories(home / ".velk");
  ScopedEnv env(kHomeVar, platform::pathText(home));
  const fs::path file = home / ".velk" / "config.yaml";
  EXPECT_EQ(state::userConfigFile().value(), file);

  // A missing file is the normal state for a user without bindings and must not be an error.
  auto missing = Load(account::ProviderNames());
  ASSERT_TRUE(missing) << missing.error().message();
  EXPECT_TRUE(missing->Bindings.empty());

  writeFile(file, "bindings:\n  - path: /a\n    account: x\n");
  auto good = Load(account::ProviderNames());
  ASSERT_TRUE(good) << good.error().message();
  ASSERT_EQ(good->Bindings.size(), 1u);
  EXPECT_EQ(good->Bindings[0].Account, "x");

  writeFile(file, "bindings: [\n");
  auto bad = Load(account::ProviderNames());
  ASSERT_FALSE(bad);
  // The file's path is put in front of the parser's message; the text after it is covered by
  // RejectsBadFiles.
  EXPECT_TRUE(bad.error().message().starts_with("parsing " + platform::pathText(file) + ": ")) << bad.error().message();

  fs::remove(file);
  // A directory in the file's place exists but cannot be read as a file. Unlike a file with its
  // permissions removed, it also fails for an administrator, and it must not be taken for a
  // missing file.
  fs::create_directory(file);
  auto unreadable = Load(account::ProviderNames());
  ASSERT_FALSE(unreadable);
  EXPECT_TRUE(unreadable.error().message().starts_with("reading " + platform::pathText(file) + ": "))
      << unreadable.error().message();
}

TEST(Resolve, DeepestBindingWins) {
  ScopedEnv home(kHomeVar, P("/home/ann"));
  Config cfg{{
      {P("/work"), "a", {}},
      {P("/work/client"), "b", {}},
      {P("/work/client/"), "late-duplicate", {}},  // same tree as b: the earlier one wins
      {"~/src", "", {{"claude", "x"}}},
      {"~/src/**", "y", {{"claude", "x2"}, {"opencode", ""}}},
      {"/", "root-is-skipped", {}},
      {"", "empty-is-skipped", {}},
      {P("/srv"), "", {{"claude", "only-claude"}}},
      {P("/srv/app"), "", {{"claude", "deep-claude"}}},
      {P("/srv/app/**"), "", {}},  // no name at all: skipped before its path matters
  }};
  // For codex in ~/src/app, the first ~/src binding has neither a codex entry nor an account, so
  // the second one, equally deep, supplies "y". For claude the first already has "x" and wins.
  struct Case {
    std::string dir;
    const char* provider;
    std::optional<std::string> want;
  } cases[] = {
      {P("/work/client/app"), "claude", "b"},
      {P("/work/client"), "claude", "b"},
      {P("/work/clientele"), "claude", "a"},
      {P("/work"), "codex", "a"},
      {P("/work/"), "codex", "a"},
      {P("/Work/client"), "claude", std::nullopt},
      {P("/elsewhere"), "claude", std::nullopt},
      {P("/home/ann/src/app"), "claude", "x"},    // equal depth: first in the file
      {P("/home/ann/src/app"), "codex", "y"},     // no entry for codex: the binding's account
      {P("/home/ann/src/app"), "opencode", "y"},  // an empty entry falls back to the account
      {P("/srv/app/web"), "claude", "deep-claude"},
      {P("/srv/app/web"), "codex", std::nullopt},  // claude-only bindings never apply to codex
  };
  for (const auto& c : cases) {
    EXPECT_EQ(boundAccount(cfg, c.dir, c.provider), c.want) << c.dir << " " << c.provider;
  }
}

TEST(Resolve, ShorterBindingAppliesWhenDeeperOneHasNoNameForProvider) {
  Config cfg{{{P("/w"), "general", {}}, {P("/w/p"), "", {{"claude", "c"}}}}};
  // Both bindings contain the directory and "/w/p" is deeper, but it names only a claude account.
  // A binding without a name for the provider is out before depth is compared, so codex gets
  // "general" from "/w".
  EXPECT_EQ(boundAccount(cfg, P("/w/p/x"), "codex"), "general");
  EXPECT_EQ(boundAccount(cfg, P("/w/p/x"), "claude"), "c");
}

TEST(Resolve, RelativeProjectDirIsTakenFromWorkingDirectory) {
  const std::string cwd = platform::pathText(fs::current_path());
  Config cfg{{{cwd, "here", {}}}};
  // The binding is the working directory itself, so "sub/dir" lies inside it once it has been made
  // absolute.
  EXPECT_EQ(boundAccount(cfg, "sub/dir", "claude"), "here");
  // An empty directory does not stand for the working directory, even though that one is bound
  // here.
  EXPECT_EQ(boundAccount(cfg, "", "claude"), std::nullopt);  // cannot be normalised: every binding misses
}

TEST(ResolveAccount, Precedence) {
  Config cfg{{{P("/p"), "bound", {}}}};
  // The rows drop one source at a time: flag, then environment, then binding, then the project's
  // own account. A binding counts only where it covers the directory, so "/other" falls through to
  // the project account, as does a null config. With no source at all the name is empty.
  struct Case {
    const char* flag;
    const char* env;
    const Config* config;
    std::string dir;
    const char* project;
    std::string want;
  } cases[] = {
      {"flag", "env", &cfg, P("/p"), "file", "flag"},
      {"", "env", &cfg, P("/p"), "file", "env"},
      {"", "", &cfg, P("/p"), "file", "bound"},
      {"", "", &cfg, P("/other"), "file", "file"},
      {"", "", nullptr, P("/p"), "file", "file"},
      {"", "", nullptr, P("/p"), "", ""},
      {"flag", "", nullptr, P("/p"), "", "flag"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(resolveAccount(c.flag, c.env, c.config, c.dir, "claude", c.project).Name, c.want)
        << "flag=" << c.flag << " env=" << c.env << " dir=" << c.dir;
  }
}

}  // namespace
}  // namespace velk::userconfig
