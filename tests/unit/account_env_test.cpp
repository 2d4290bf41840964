// These tests also run on Windows.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "account/resolve.h"
#include "platform/file.h"
#include "support/files.h"
#include "unit/portable.h"

namespace velk::account {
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

// Every variable an account sets goes through platform::setEnvVar.
TEST(AccountVariable, ReplacesEveryInheritedCopy) {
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
    EXPECT_EQ(platform::setEnvVar(c.env, "KEY", "v"), c.want) << c.what;
  }
}

// The provider environment of a legacy record (no profile directory), as Resolve leaves it.
Result<EnvList> legacyEnv(const std::string& name, const EnvList& base, const Account& record) {
  return providerEnv(Resolved{.Name = name,
                              .Record = record,
                              .ProviderAdapter = FindAdapter(record.Provider),
                              .ProfileRoot = {},
                              .ProfileEnv = fail(Error("unused")),
                              .Base = base,
                              .WorkDir = {}});
}

// A scratch home for the registry and the profiles of the account tests.
class AccountEnvTest : public ::testing::Test {
 protected:
  testsupport::ScratchDir dir_{"velk-account-env-"};
  fs::path home_ = dir_.path;
  testsupport::ScopedEnv homeVar_{testsupport::kHomeVar, platform::pathText(home_)};
};

// The legacy forms: records whose profile directory does not exist. The provider's own login
// variables go (one of them comes back as the account's), another provider's stay.
TEST_F(AccountEnvTest, Forms) {
  const EnvList base{"PATH=/bin", "ANTHROPIC_API_KEY=inherited", "CLAUDE_CODE_OAUTH_TOKEN=inherited",
                     "CODEX_API_KEY=inherited"};
  struct Case {
    const char* what;
    account::Account acct;
    EnvList want;
  } cases[] = {
      {"claude key", {.Provider = "claude", .APIKey = "k1"},
       {"PATH=/bin", "CODEX_API_KEY=inherited", "ANTHROPIC_API_KEY=k1"}},
      {"claude broker beats key",
       {.Provider = "claude", .Command = kPrintPadded, .APIKey = "k1"},
       {"PATH=/bin", "CODEX_API_KEY=inherited", "ANTHROPIC_API_KEY=brokered"}},
      {"claude without key", {.Provider = "claude"}, {"PATH=/bin", "CODEX_API_KEY=inherited", "ANTHROPIC_API_KEY="}},
      {"codex home", {.Provider = "codex", .CodexHome = "/c"},
       {"PATH=/bin", "ANTHROPIC_API_KEY=inherited", "CLAUDE_CODE_OAUTH_TOKEN=inherited", "CODEX_HOME=/c"}},
      {"codex empty home", {.Provider = "codex"},
       {"PATH=/bin", "ANTHROPIC_API_KEY=inherited", "CLAUDE_CODE_OAUTH_TOKEN=inherited", "CODEX_HOME="}},
  };
  for (const auto& c : cases) {
    auto got = legacyEnv("acct", base, c.acct);
    ASSERT_TRUE(got) << c.what << ": " << got.error().message();
    EXPECT_EQ(*got, c.want) << c.what;
  }
}

TEST_F(AccountEnvTest, Refusals) {
  struct Case {
    account::Account acct;
    std::string want;
  } cases[] = {
      {{.Provider = "copilot", .User = "octocat"},
       "account \"acct\" uses the removed 'gh auth switch' method — re-add without --user to get a credential "
       "profile, then run 'velk account login acct'"},
      {{.Provider = "opencode"}, "unknown provider \"opencode\" for account \"acct\""},
      {{.Provider = "gemini"}, "unknown provider \"gemini\" for account \"acct\""},
      {{.Provider = "claude", .Command = "exit 4"}, "running credential command (not shown): exit status 4"},
  };
  for (const auto& c : cases) {
    auto got = legacyEnv("acct", {"A=1"}, c.acct);
    ASSERT_FALSE(got) << c.want;
    EXPECT_EQ(got.error().message(), c.want);
  }
}

TEST_F(AccountEnvTest, ProfileAccountUsesTheAdapter) {
  fs::create_directories(home_ / ".velk");
  std::ofstream(home_ / ".velk" / "accounts.json", std::ios::binary)
      << R"({"work": {"provider": "claude", "api_key": "not-used"}, "gem": {"provider": "gemini"}})";
  const fs::path root = home_ / ".velk" / "accounts" / "work";
  fs::create_directories(root / "claude");
  auto work = Resolve("work", "claude",
                      {"CLAUDE_SECURESTORAGE_CONFIG_DIR=/x", "ANTHROPIC_API_KEY=inh", "ANTHROPIC_AUTH_TOKEN=inh",
                       "CLAUDE_CODE_OAUTH_TOKEN=inh", "A=1"});
  ASSERT_TRUE(work) << work.error().message();
  EXPECT_FALSE(work->isLegacy());
  EXPECT_EQ(work->ProfileRoot, root);
  auto got = providerEnv(*work);
  ASSERT_TRUE(got) << got.error().message();
  // The stored key plays no part, and no inherited login reaches the provider.
  EXPECT_EQ(*got, (EnvList{"A=1", "CLAUDE_CONFIG_DIR=" + platform::pathText(root / "claude"), "DISABLE_AUTOUPDATER=1"}));
  EXPECT_EQ(*got, *work->ProfileEnv);  // the probe and the provider see the same environment

  fs::create_directories(home_ / ".velk" / "accounts" / "gem");
  auto gem = Resolve("gem", "gemini", {});
  ASSERT_TRUE(gem) << gem.error().message();
  auto none = providerEnv(*gem);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message(), "provider \"gemini\" does not support credential profiles");
}

TEST_F(AccountEnvTest, ResolveChecksRegistryAndProvider) {
  fs::create_directories(home_ / ".velk");
  writeFile(home_ / ".velk" / "accounts.json", R"({"cl": {"provider": "claude", "api_key": "k"}})");

  auto ok = Resolve("cl", "claude", {"A=1"});
  ASSERT_TRUE(ok) << ok.error().message();
  EXPECT_TRUE(ok->isLegacy());
  auto env = providerEnv(*ok);
  ASSERT_TRUE(env) << env.error().message();
  EXPECT_EQ(*env, (EnvList{"A=1", "ANTHROPIC_API_KEY=k"}));

  auto mismatch = Resolve("cl", "codex", {"A=1"});
  ASSERT_FALSE(mismatch);
  EXPECT_EQ(mismatch.error().message(), "configured for provider \"claude\", but velk.yaml provider is \"codex\"");

  auto missing = Resolve("nope", "claude", {"A=1"});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "account \"nope\" not found. Registered accounts: cl");
}

// An account made with a profile (no legacy field) whose directory is gone is not taken for a
// legacy one: the provider would run on whatever login it finds.
TEST_F(AccountEnvTest, MissingProfileDirectoryIsAnError) {
  fs::create_directories(home_ / ".velk");
  writeFile(home_ / ".velk" / "accounts.json",
            R"({"gone": {"provider": "claude"}, "brokered": {"provider": "claude", "command": "echo k"},
                "adopted": {"provider": "codex", "dir": ")" +
                (home_ / "nowhere").generic_string() + R"("}, "legacy": {"provider": "copilot", "user": "u"}})");
  for (const auto& [name, provider] : {std::pair{"gone", "claude"}, {"brokered", "claude"}, {"adopted", "codex"}}) {
    auto r = Resolve(name, provider, {"A=1"});
    ASSERT_FALSE(r) << name;
    EXPECT_EQ(r.error().message(), std::string("profile directory missing — run 'velk account login ") + name + "'");
  }
  EXPECT_TRUE(Resolve("legacy", "copilot", {"A=1"}));  // legacy fields: a legacy account, as before
}

// A profile account's failing credential command does not stop the resolution: the failure is
// kept for the check to show and for the launch to refuse.
TEST_F(AccountEnvTest, FailingBrokerOfAProfileIsKept) {
  fs::create_directories(home_ / ".velk" / "accounts" / "co");
  std::ofstream(home_ / ".velk" / "accounts.json", std::ios::binary)
      << R"({"co": {"provider": "copilot", "command": "exit 4"}})";
  auto co = Resolve("co", "copilot", {"A=1"});
  ASSERT_TRUE(co) << co.error().message();
  ASSERT_FALSE(co->ProfileEnv);
  EXPECT_EQ(co->ProfileEnv.error().message(), "running credential command (not shown): exit status 4");
  auto env = providerEnv(*co);
  ASSERT_FALSE(env);
  EXPECT_EQ(env.error().message(), co->ProfileEnv.error().message());
}

}  // namespace
}  // namespace velk::account
