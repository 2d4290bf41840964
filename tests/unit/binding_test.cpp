#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <filesystem>
#include <optional>
#include <string>

#include "userconfig/userconfig.h"

namespace velk::userconfig {
namespace {

namespace fs = std::filesystem;

// Sets an environment variable for one test and puts the old value back afterwards.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value != nullptr) {
      ::setenv(name, value, 1);
    } else {
      ::unsetenv(name);
    }
  }
  ~ScopedEnv() {
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

TEST(NormalizePath, Forms) {
  ScopedEnv home("HOME", "/home/ann");
  const std::string cwd = fs::current_path().string();
  struct Case {
    std::string in, want;
  } cases[] = {
      {"/work/client", "/work/client"},
      {"  /work/client \t", "/work/client"},
      {"/work/client/", "/work/client"},
      {"/work/client///", "/work/client"},
      {"/work/client/**", "/work/client"},
      {"/work/client**", "/work/client"},
      {"/work//client/./app/..", "/work/client"},
      {"/work/../../etc", "/etc"},
      {"~", "/home/ann"},
      {"~/", "/home/ann"},
      {"~/src", "/home/ann/src"},
      {"~/src/../lib/", "/home/ann/lib"},
      {"~ann/src", cwd + "/~ann/src"},  // only the user's own ~ is expanded
      {"rel/dir", cwd + "/rel/dir"},
      {"/Work/Client", "/Work/Client"},  // letter case is kept
      {"/.", "/"},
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
    ASSERT_FALSE(got) << "'" << in << "' gave " << *got;
    EXPECT_EQ(got.error().message(), "empty binding path");
  }
}

TEST(NormalizePath, UnknownHomeIsReported) {
  ScopedEnv home("HOME", nullptr);
  // Without HOME the password database answers; either way "~" never stays literal.
  auto got = normalizePath("~/x");
  if (got) {
    EXPECT_NE(got->find("/x"), std::string::npos);
    EXPECT_EQ(got->find('~'), std::string::npos);
  } else {
    EXPECT_TRUE(got.error().message().starts_with("getting home directory: "));
  }
}

TEST(IsUnderOrEqual, Table) {
  struct Case {
    const char* path;
    const char* base;
    bool want;
  } cases[] = {
      {"/work/client", "/work/client", true},
      {"/work/client/app", "/work/client", true},
      {"/work/client/app/deep", "/work/client", true},
      {"/work/clientele", "/work/client", false},
      {"/work", "/work/client", false},
      {"/Work/client", "/work/client", false},
      {"/work/client", "/", true},
      {"/", "/", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(isUnderOrEqual(c.path, c.base), c.want) << c.path << " under " << c.base;
  }
}

TEST(Parse, ReadsBindings) {
  auto cfg = Parse(R"(# my bindings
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
  ASSERT_EQ(cfg->Bindings.size(), 3u);
  EXPECT_EQ(cfg->Bindings[0].Path, "~/work/acme");
  EXPECT_EQ(cfg->Bindings[0].Account, "");
  EXPECT_EQ(cfg->Bindings[0].Accounts,
            (std::map<std::string, std::string>{{"claude", "acme-claude"}, {"codex", "acme-codex"}}));
  EXPECT_EQ(cfg->Bindings[1].Path, "/srv/beta");
  EXPECT_EQ(cfg->Bindings[1].Account, "beta");
  EXPECT_TRUE(cfg->Bindings[1].Accounts.empty());
  EXPECT_EQ(cfg->Bindings[2].Account, "");
  EXPECT_EQ(cfg->Bindings[2].Accounts.at("claude"), "");
}

TEST(Parse, EmptyForms) {
  for (const char* text : {"", "\n", "# only a comment\n", "bindings:\n", "bindings: []\n", "other: 1\n"}) {
    auto cfg = Parse(text);
    ASSERT_TRUE(cfg) << text << ": " << cfg.error().message();
    EXPECT_TRUE(cfg->Bindings.empty()) << text;
  }
}

TEST(Parse, RejectsBadFiles) {
  for (const char* text : {
           "bindings: [\n",                                        // not YAML
           "- path: /a\n",                                          // a list at the top
           "bindings: /a\n",                                        // not a list
           "bindings:\n  - /a\n",                                   // a binding that is no mapping
           "bindings:\n  - path: [/a]\n",                           // path not a text
           "bindings:\n  - path: /a\n    accounts: x\n",            // accounts not a mapping
           "bindings:\n  - path: /a\n    path: /b\n",               // repeated key
           "bindings: []\nbindings: []\n",                          // repeated top-level key
           "bindings:\n  - path: /a\n    accounts:\n      claude: [x]\n",
       }) {
    EXPECT_FALSE(Parse(text)) << text;
  }
}

TEST(Load, FileStates) {
  const fs::path home = fs::temp_directory_path() / ("velk-userconfig-" + std::to_string(::getpid()));
  fs::remove_all(home);
  fs::create_directories(home / ".velk");
  ScopedEnv env("HOME", home.c_str());
  const fs::path file = home / ".velk" / "config.yaml";
  EXPECT_EQ(Path().value(), file);

  auto missing = Load();
  ASSERT_TRUE(missing) << missing.error().message();
  EXPECT_TRUE(missing->Bindings.empty());

  std::ofstream(file) << "bindings:\n  - path: /a\n    account: x\n";
  auto good = Load();
  ASSERT_TRUE(good) << good.error().message();
  ASSERT_EQ(good->Bindings.size(), 1u);
  EXPECT_EQ(good->Bindings[0].Account, "x");

  std::ofstream(file) << "bindings: [\n";
  auto bad = Load();
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().message().starts_with("parsing " + file.string() + ": ")) << bad.error().message();

  fs::remove(file);
  fs::create_directory(file);
  auto unreadable = Load();
  ASSERT_FALSE(unreadable);
  EXPECT_TRUE(unreadable.error().message().starts_with("reading " + file.string() + ": "))
      << unreadable.error().message();
  fs::remove_all(home);
}

TEST(Resolve, DeepestBindingWins) {
  ScopedEnv home("HOME", "/home/ann");
  Config cfg{{
      {"/work", "a", {}},
      {"/work/client", "b", {}},
      {"/work/client/", "late-duplicate", {}},  // same tree as b: the earlier one wins
      {"~/src", "", {{"claude", "x"}}},
      {"~/src/**", "y", {{"claude", "x2"}, {"opencode", ""}}},
      {"/", "root-is-skipped", {}},
      {"", "empty-is-skipped", {}},
      {"/srv", "", {{"claude", "only-claude"}}},
      {"/srv/app", "", {{"claude", "deep-claude"}}},
      {"/srv/app/**", "", {}},  // no name at all: skipped before its path matters
  }};
  struct Case {
    const char* dir;
    const char* provider;
    std::optional<std::string> want;
  } cases[] = {
      {"/work/client/app", "claude", "b"},
      {"/work/client", "claude", "b"},
      {"/work/clientele", "claude", "a"},
      {"/work", "codex", "a"},
      {"/work/", "codex", "a"},
      {"/Work/client", "claude", std::nullopt},
      {"/elsewhere", "claude", std::nullopt},
      {"/home/ann/src/app", "claude", "x"},    // equal depth: first in the file
      {"/home/ann/src/app", "codex", "y"},     // no entry for codex: the binding's account
      {"/home/ann/src/app", "opencode", "y"},  // an empty entry falls back to the account
      {"/srv/app/web", "claude", "deep-claude"},
      {"/srv/app/web", "codex", std::nullopt},  // claude-only bindings never apply to codex
  };
  for (const auto& c : cases) {
    EXPECT_EQ(cfg.Resolve(c.dir, c.provider), c.want) << c.dir << " " << c.provider;
  }
}

TEST(Resolve, ShorterBindingAppliesWhenDeeperOneHasNoNameForProvider) {
  Config cfg{{{"/w", "general", {}}, {"/w/p", "", {{"claude", "c"}}}}};
  EXPECT_EQ(cfg.Resolve("/w/p/x", "codex"), "general");
  EXPECT_EQ(cfg.Resolve("/w/p/x", "claude"), "c");
}

TEST(Resolve, RelativeProjectDirIsTakenFromWorkingDirectory) {
  const std::string cwd = fs::current_path().string();
  Config cfg{{{cwd, "here", {}}}};
  EXPECT_EQ(cfg.Resolve("sub/dir", "claude"), "here");
  EXPECT_EQ(cfg.Resolve("", "claude"), std::nullopt);  // cannot be normalised: every binding misses
}

TEST(ResolveAccountName, Precedence) {
  Config cfg{{{"/p", "bound", {}}}};
  struct Case {
    const char* flag;
    const char* env;
    const Config* config;
    const char* dir;
    const char* project;
    std::string want;
  } cases[] = {
      {"flag", "env", &cfg, "/p", "file", "flag"},
      {"", "env", &cfg, "/p", "file", "env"},
      {"", "", &cfg, "/p", "file", "bound"},
      {"", "", &cfg, "/other", "file", "file"},
      {"", "", nullptr, "/p", "file", "file"},
      {"", "", nullptr, "/p", "", ""},
      {"flag", "", nullptr, "/p", "", "flag"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ResolveAccountName(c.flag, c.env, c.config, c.dir, "claude", c.project), c.want)
        << "flag=" << c.flag << " env=" << c.env << " dir=" << c.dir;
  }
}

}  // namespace
}  // namespace velk::userconfig
