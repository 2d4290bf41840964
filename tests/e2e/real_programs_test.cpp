// velk against provider programs that behave as the real ones do: claude's JSON forms with a
// null email, codex reporting only on standard error, opencode answering 0 with colour and box
// drawing whatever its state, gh without a login. Nothing velk prints may carry terminal
// control text from them.

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <utility>

#include "e2e/provider_fakes.h"

namespace velk::test {
namespace {

using namespace fakes;

// Each fake keeps its login as a file inside the account's profile directory, so a test changes
// the login state either by writing that file directly or by running `velk account login`. The
// tests then compare velk's output in full with the label expected for that state. Files persist
// between velk runs within one test, so logged-out checks have to come before any login.
class RealPrograms : public AccountWorld {
 protected:
  // The base set-up comes first because it installs the claude fake and sets FAKE_SHOW. In each
  // script the login code precedes the launch line and exits, so only a call that is not about
  // login reports "started:".
  void SetUp() override {
    AccountWorld::SetUp();
    sb.script("codex", std::string(kCodex) + launchBody("codex"));
    sb.script("opencode", std::string(kOpencode) + launchBody("opencode"));
    sb.script("gh", kGh);
    sb.useSystem({"mkdir"});
    sb.script("copilot", launchBody("copilot"));
    sb.env["NO_COLOR"] = "1";
    accounts(R"({
  "cl": {"provider": "claude"},
  "cx": {"provider": "codex"},
  "oc": {"provider": "opencode"},
  "cp": {"provider": "copilot"}
})");
    profile("cl", "claude");
    profile("cx", "codex");
    profile("oc", "opencode");
    profile("cp", "copilot");
    // The copilot account needs a second directory: its login goes through gh, as the error text
    // in the Login test shows.
    profile("cp", "gh");
  }
  // The first "opencode" is the profile's sub-directory, the second is what the fake appends to
  // XDG_DATA_HOME. The label is the first line of "auth list" with the colour codes removed.
  std::string opencodeLabel() const {
    return "┌  Credentials " + (velkDir() / "accounts/oc/opencode/opencode/auth.json").string();
  }
  void loginClaude(const char* json) const { writeFile(velkDir() / "accounts/cl/claude/fake-login.json", json); }
  void loginCodex() const { writeFile(velkDir() / "accounts/cx/codex/auth.json", "{}"); }
  // The inner directory is not part of the profile, so it is created here. The fake tests only
  // that the file exists, so "{}" is enough.
  void loginOpencode() const {
    fs::create_directories(velkDir() / "accounts/oc/opencode/opencode");
    writeFile(velkDir() / "accounts/oc/opencode/opencode/auth.json", "{}");
  }
};

TEST_F(RealPrograms, StatusBeforeAndAfterLogin) {
  // Being logged out is an answer, not a failure: velk exits 0 with nothing on standard error,
  // although the claude and codex fakes exit 1 and codex writes a warning there.
  const auto status = [&](const std::string& name) {
    const Output r = sb.velk({"account", "status", name});
    expectPlainText(r);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
    return r.out;
  };
  // opencode answers 0 here too: only its credentials file counts.
  for (const auto& [name, provider] : {std::pair{"cl", "claude"}, {"cx", "codex"}, {"oc", "opencode"},
                                       {"cp", "copilot"}}) {
    EXPECT_EQ(status(name), std::string(name) + " — " + provider + ": not logged in. Run 'velk account login " +
                                name + "'.\n");
  }
  loginClaude(kClaudeNullEmail);
  // With email and organisation null there is no identity to show, so the label itself is "logged
  // in" and the words appear twice.
  EXPECT_EQ(status("cl"), "cl — claude: logged in as logged in\n");
  loginClaude(kClaudeWithOrg);
  EXPECT_EQ(status("cl"), "cl — claude: logged in as ann@example.com (org-7)\n");
  loginCodex();
  EXPECT_EQ(status("cx"), "cx — codex: logged in as logged in\n");
  loginOpencode();
  EXPECT_EQ(status("oc"), "oc — opencode: logged in as " + opencodeLabel() + "\n");
}

TEST_F(RealPrograms, Login) {
  struct Case {
    std::string name;
    std::optional<std::string> claudeLogin;
    std::string out, err;
    int status;
  } cases[] = {
      {"cl", kClaudeNullEmail, "Account \"cl\" is now logged in: logged in\n", "", 0},
      {"cl", kClaudeWithOrg, "Account \"cl\" is now logged in: ann@example.com (org-7)\n", "", 0},
      {"cx", std::nullopt, "Account \"cx\" is now logged in: logged in\n", "", 0},
      // The login program talks to the user directly, colour and all; only velk's own line is
      // checked for terminal control text below.
      {"oc", std::nullopt,
       "\x1b[32m✓\x1b[0m Login successful\nAccount \"oc\" is now logged in: " + opencodeLabel() + "\n", "", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    sb.env["FAKE_CLAUDE_LOGIN"] = c.claudeLogin;
    const Output r = sb.velk({"account", "login", c.name});
    // Checking starts at velk's own line. If "Account " is absent, find gives npos, and min turns
    // that into the size, so substr returns an empty string instead of throwing.
    expectPlainText(Output{r.out.substr(std::min(r.out.find("Account "), r.out.size())), r.err, r.status});
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.status, c.status);
  }

  // gh cannot log in offline: the command fails with gh's status, and the profile stays usable.
  const Output r = sb.velk({"account", "login", "cp"});
  expectPlainText(r);
  EXPECT_EQ(r.out, "");
  EXPECT_TRUE(r.err.starts_with("error connecting to api.github.com\nError: copilot login failed: exit status 1\n"))
      << r.err;
  EXPECT_EQ(r.status, 1);
}

TEST_F(RealPrograms, CheckFlow) {
  struct Case {
    std::string provider, account, line;
    bool pass;
  } cases[] = {
      {"claude", "cl", "  FAIL  account: cl — not logged in — run 'velk account login cl'", false},
      {"codex", "cx", "  FAIL  account: cx — not logged in — run 'velk account login cx'", false},
      {"opencode", "oc", "  FAIL  account: oc — not logged in — run 'velk account login oc'", false},
      {"copilot", "cp", "  FAIL  account: cp — not logged in — run 'velk account login cp'", false},
  };
  const auto run = [&](const Case& c) {
    SCOPED_TRACE(c.account);
    project(sb.project, "provider: " + c.provider + "\naccount: " + c.account + "\n");
    const Output r = sb.velk({});
    expectPlainText(r);
    EXPECT_EQ(r.err, "");
    // Nothing follows "started:" because velk passes no arguments here and FAKE_SHOW is empty.
    EXPECT_EQ(r.out, report({"  OK  provider: " + c.provider, c.line}, c.pass) + (c.pass ? c.provider + " started:\n" : ""));
    EXPECT_EQ(r.status, c.pass ? 0 : 1);
  };
  for (const auto& c : cases) run(c);

  loginClaude(kClaudeNullEmail);
  loginCodex();
  loginOpencode();
  // Copilot has no passing run, since the gh fake never yields a token.
  run({"claude", "cl", "  OK  account: cl — logged in", true});
  run({"codex", "cx", "  OK  account: cx — logged in", true});
  run({"opencode", "oc", "  OK  account: oc — " + opencodeLabel(), true});
  loginClaude(kClaudeWithOrg);
  run({"claude", "cl", "  OK  account: cl — ann@example.com (org-7)", true});
}

}  // namespace
}  // namespace velk::test
