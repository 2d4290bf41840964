// These tests also run on Windows.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "launcher/account_env.h"
#include "platform/file.h"
#include "support/files.h"
#include "unit/portable.h"

namespace velk::launcher {
namespace {

namespace fs = std::filesystem;
using testsupport::writeFile;

// A broker command for the platform's command interpreter that prints a token with blanks
// around it ("exit 4" reads the same to both).
#ifdef _WIN32
constexpr const char* kPrintPadded = "echo  brokered ";
#else
constexpr const char* kPrintPadded = "printf ' brokered \\n'";
#endif

TEST(ReplaceEnv, Table) {
  struct Case {
    const char* what;
    EnvList env;
    EnvList want;
  } cases[] = {
      {"appended when absent", {"A=1"}, {"A=1", "KEY=v"}},
      {"replaced in place", {"A=1", "KEY=old", "B=2"}, {"A=1", "KEY=v", "B=2"}},
      // A later copy would win at the child's start: every copy goes.
      {"every copy of two", {"KEY=old", "B=2", "KEY=older"}, {"KEY=v", "B=2"}},
      {"empty value replaced", {"KEY=", "B=2"}, {"KEY=v", "B=2"}},
#ifdef _WIN32
      {"other letter case is the same variable", {"key=old"}, {"KEY=v"}},
#else
      {"other letter case stays, new entry after it", {"key=old"}, {"key=old", "KEY=v"}},
#endif
      {"a longer name is another variable", {"KEYS=x"}, {"KEYS=x", "KEY=v"}},
      {"an entry without \"=\" is all name, a copy too", {"KEY", "B=2"}, {"KEY=v", "B=2"}},
      {"empty list stays a list", {}, {"KEY=v"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(replaceEnv(c.env, "KEY", "v"), c.want) << c.what;
  }
}

TEST(ReplaceEnv, NoListMeansOwnEnvironment) {
  EnvList got;
  {
    testsupport::ScopedEnv var("VELK_TEST_REPLACE_ENV", "old");
    got = replaceEnv(std::nullopt, "VELK_TEST_REPLACE_ENV", "new=value");
  }
  EXPECT_EQ(std::count(got.begin(), got.end(), "VELK_TEST_REPLACE_ENV=new=value"), 1);
  EXPECT_EQ(std::count(got.begin(), got.end(), "VELK_TEST_REPLACE_ENV=old"), 0);
  EXPECT_EQ(got.size(), platform::currentEnvironment().size() + 1);  // unset again by now
}

// accountEnv of records whose profile directory does not exist: the legacy forms.
class LegacyAccountEnv : public ::testing::Test {
 protected:
  testsupport::ScratchDir dir_{"velk-account-env-"};
  fs::path home_ = dir_.path;
  testsupport::ScopedEnv homeVar_{testsupport::kHomeVar, platform::pathText(home_)};
};

TEST_F(LegacyAccountEnv, Forms) {
  const EnvList base{"PATH=/bin", "ANTHROPIC_API_KEY=inherited", "CODEX_API_KEY=keep"};
  struct Case {
    const char* what;
    account::Account acct;
    EnvList want;
  } cases[] = {
      {"claude key", {.Provider = "claude", .APIKey = "k1"}, {"PATH=/bin", "ANTHROPIC_API_KEY=k1", "CODEX_API_KEY=keep"}},
      {"claude broker beats key",
       {.Provider = "claude", .Command = kPrintPadded, .APIKey = "k1"},
       {"PATH=/bin", "ANTHROPIC_API_KEY=brokered", "CODEX_API_KEY=keep"}},
      {"claude without key", {.Provider = "claude"}, {"PATH=/bin", "ANTHROPIC_API_KEY=", "CODEX_API_KEY=keep"}},
      {"codex home", {.Provider = "codex", .CodexHome = "/c"},
       {"PATH=/bin", "ANTHROPIC_API_KEY=inherited", "CODEX_API_KEY=keep", "CODEX_HOME=/c"}},
      {"codex empty home", {.Provider = "codex"},
       {"PATH=/bin", "ANTHROPIC_API_KEY=inherited", "CODEX_API_KEY=keep", "CODEX_HOME="}},
  };
  for (const auto& c : cases) {
    auto got = accountEnv("acct", base, c.acct);
    ASSERT_TRUE(got) << c.what << ": " << got.error().message();
    EXPECT_EQ(*got, c.want) << c.what;
  }
}

TEST_F(LegacyAccountEnv, Refusals) {
  struct Case {
    account::Account acct;
    std::string want;
  } cases[] = {
      {{.Provider = "copilot", .User = "octocat"},
       "account \"acct\" uses the removed 'gh auth switch' method — re-add it without --user (optionally with "
       "--token) to get an isolated credential profile, then run 'velk account login acct'"},
      {{.Provider = "opencode"}, "unknown provider \"opencode\" for account \"acct\""},
      {{.Provider = "gemini"}, "unknown provider \"gemini\" for account \"acct\""},
      {{.Provider = "claude", .Command = "exit 4"}, "running credential command \"exit 4\": exit status 4"},
  };
  for (const auto& c : cases) {
    auto got = accountEnv("acct", {"A=1"}, c.acct);
    ASSERT_FALSE(got) << c.want;
    EXPECT_EQ(got.error().message(), c.want);
  }
}

TEST_F(LegacyAccountEnv, ProfileAccountUsesTheAdapter) {
  const fs::path root = home_ / ".velk" / "accounts" / "work";
  fs::create_directories(root / "claude");
  const account::Account acct{.Provider = "claude", .APIKey = "not-used"};
  auto got = accountEnv("work", {"CLAUDE_SECURESTORAGE_CONFIG_DIR=/x", "ANTHROPIC_API_KEY=inh"}, acct);
  ASSERT_TRUE(got) << got.error().message();
  EXPECT_EQ(*got, (EnvList{"ANTHROPIC_API_KEY=inh", "CLAUDE_CONFIG_DIR=" + platform::pathText(root / "claude"),
                           "DISABLE_AUTOUPDATER=1"}));

  fs::create_directories(home_ / ".velk" / "accounts" / "gem");
  auto none = accountEnv("gem", {}, {.Provider = "gemini"});
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message(), "provider \"gemini\" does not support credential profiles");
}

TEST_F(LegacyAccountEnv, ApplyAccountChecksRegistryAndProvider) {
  fs::create_directories(home_ / ".velk");
  writeFile(home_ / ".velk" / "accounts.json", R"({"cl": {"provider": "claude", "api_key": "k"}})");

  auto ok = applyAccount("cl", "claude", {"A=1"});
  ASSERT_TRUE(ok) << ok.error().message();
  EXPECT_EQ(*ok, (EnvList{"A=1", "ANTHROPIC_API_KEY=k"}));

  auto mismatch = applyAccount("cl", "codex", {"A=1"});
  ASSERT_FALSE(mismatch);
  EXPECT_EQ(mismatch.error().message(),
            "account \"cl\" is configured for provider \"claude\", but velk.yaml provider is \"codex\"");

  auto missing = applyAccount("nope", "claude", {"A=1"});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "account \"nope\" not found. Registered accounts: cl");
}

}  // namespace
}  // namespace velk::launcher
