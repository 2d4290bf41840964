// Logins never cross: an inherited login variable never beats the account, a credential command
// is a secret in every output, a deleted profile is reported as such, URLs lose their secrets,
// and a project's identity policy is judged against what each provider reports.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "account_api_server.h"
#include "process_watch.h"
#include "e2e/provider_fakes.h"

namespace velk::test {
namespace {

using namespace fakes;

// Prints a fixture captured from the real program (shell built-ins only).
std::string printFixture(const std::string& name) {
  return "while IFS= read -r line || [ -n \"$line\" ]; do printf '%s\\n' \"$line\"; done < '" +
         std::string(VELK_TEST_DATA) + "/e2e/fixtures/" + name + "'\n";
}

// claude as the real one answers "auth status --json": an inherited key or token counts as a
// login (naming no account) before the login kept in CLAUDE_CONFIG_DIR.
std::string realisticClaude() {
  return "if [ \"$1\" = auth ] && [ \"$2\" = status ]; then\n"
         "  if [ -n \"${ANTHROPIC_API_KEY+x}\" ]; then " + printFixture("claude-auth-status-api-key.json") +
         "  exit 0; fi\n"
         "  if [ -n \"${CLAUDE_CODE_OAUTH_TOKEN+x}${ANTHROPIC_AUTH_TOKEN+x}\" ]; then " +
         printFixture("claude-auth-status-oauth-token.json") + "  exit 0; fi\n"
         "  if [ -f \"$CLAUDE_CONFIG_DIR/fake-login.json\" ]; then\n"
         "    while IFS= read -r line || [ -n \"$line\" ]; do printf '%s\\n' \"$line\"; done < \"$CLAUDE_CONFIG_DIR/fake-login.json\"\n"
         "    exit 0\n  fi\n  " + printFixture("claude-auth-status-none.json") + "  exit 1\nfi\n" + launchBody("claude");
}

// codex as the real one: its answer on standard error only, naming no account.
std::string realisticCodex() {
  return "if [ \"$1\" = login ] && [ \"$2\" = status ]; then\n"
         "  if [ -f \"$CODEX_HOME/auth.json\" ]; then { " + printFixture("codex-login-status-api-key.stderr") +
         "} >&2; exit 0; fi\n  { " + printFixture("codex-login-status-none.stderr") + "} >&2; exit 1\nfi\n" +
         launchBody("codex");
}

class Logins : public AccountWorld {
 protected:
  void SetUp() override {
    AccountWorld::SetUp();
    sb.script("claude", realisticClaude());
    sb.script("codex", realisticCodex());
    sb.script("copilot", launchBody("copilot"));
    // opencode answers "auth list" whatever it holds; its credentials file decides.
    sb.script("opencode", "if [ \"$1\" = auth ]; then exit 1; fi\n" + launchBody("opencode"));
    sb.script("gh", "exit 1\n");
  }
};

// With ANTHROPIC_API_KEY (or a token) in the user's shell, the real claude reports itself logged
// in whatever its profile holds. The account's environment has none of them: the probe sees the
// profile alone, and the launched provider gets none of the inherited logins.
TEST_F(Logins, InheritedLoginVariablesAreRemovedForEveryProvider) {
  accounts(R"({"empty": {"provider": "claude"}, "work": {"provider": "claude"},
    "cx": {"provider": "codex"}, "oc": {"provider": "opencode"}, "cp": {"provider": "copilot", "token": "acct-token"}})");
  profile("empty", "claude");
  writeFile(profile("work", "claude") / "fake-login.json", kClaudeWithOrg);
  writeFile(profile("cx", "codex") / "auth.json", "{}");
  writeFile(profile("oc", "opencode") / "opencode" / "auth.json", "{}");
  profile("cp", "copilot");
  profile("cp", "gh");
  FakeUserAPI api;
  api.answer(FakeUserAPI::Answer::Login);
  sb.env["VELK_GITHUB_API_URL"] = api.url();
  const std::vector<std::string> inherited = {
      "ANTHROPIC_API_KEY", "ANTHROPIC_AUTH_TOKEN", "CLAUDE_CODE_OAUTH_TOKEN", "CLAUDE_CODE_USE_BEDROCK",
      "OPENAI_API_KEY", "CODEX_API_KEY", "CODEX_ACCESS_TOKEN", "GH_TOKEN", "GITHUB_TOKEN", "GH_ENTERPRISE_TOKEN",
      "COPILOT_PROVIDER_API_KEY", "OPENCODE_API_KEY", "GROQ_API_KEY"};
  std::string show;
  for (const auto& v : inherited) {
    sb.env[v] = "inherited";
    show += v + " ";
  }
  sb.env["FAKE_SHOW"] = show + "UNRELATED";
  sb.env["UNRELATED"] = "kept";

  // An empty profile is not logged in, although the shell holds a key.
  project(sb.project, "provider: claude\naccount: empty\n");
  EXPECT_EQ(sb.velk({}).out,
            report({"  OK  provider: claude", "  FAIL  account: empty — not logged in — run 'velk account login empty'"},
                   false));
  EXPECT_EQ(sb.velk({"account", "status", "empty"}).out,
            "empty — claude: not logged in. Run 'velk account login empty'.\n");

  // What each provider keeps of the inherited variables: only other providers' (opencode takes
  // every *_API_KEY as a login, so it keeps none of those).
  const auto shown = [&](const std::vector<std::string>& kept) {
    std::string s;
    for (const auto& v : inherited) {
      const bool keep = std::find(kept.begin(), kept.end(), v) != kept.end();
      s += v + "=" + (keep ? "inherited" : "<unset>") + "\n";
    }
    return s + "UNRELATED=kept\n";
  };
  const struct {
    std::string provider, account, detail;
    std::vector<std::string> kept;
  } cases[] = {
      {"claude", "work", "ann@example.com (org-7)",
       {"OPENAI_API_KEY", "CODEX_API_KEY", "CODEX_ACCESS_TOKEN", "GH_TOKEN", "GITHUB_TOKEN", "GH_ENTERPRISE_TOKEN",
        "COPILOT_PROVIDER_API_KEY", "OPENCODE_API_KEY", "GROQ_API_KEY"}},
      {"codex", "cx", "logged in",
       {"ANTHROPIC_API_KEY", "ANTHROPIC_AUTH_TOKEN", "CLAUDE_CODE_OAUTH_TOKEN", "CLAUDE_CODE_USE_BEDROCK", "GH_TOKEN",
        "GITHUB_TOKEN", "GH_ENTERPRISE_TOKEN", "COPILOT_PROVIDER_API_KEY", "OPENCODE_API_KEY", "GROQ_API_KEY"}},
      {"copilot", "cp", "octo-user",
       {"ANTHROPIC_API_KEY", "ANTHROPIC_AUTH_TOKEN", "CLAUDE_CODE_OAUTH_TOKEN", "CLAUDE_CODE_USE_BEDROCK",
        "OPENAI_API_KEY", "CODEX_API_KEY", "CODEX_ACCESS_TOKEN", "OPENCODE_API_KEY", "GROQ_API_KEY"}},
      {"opencode", "oc", "logged in",
       {"CLAUDE_CODE_OAUTH_TOKEN", "CLAUDE_CODE_USE_BEDROCK", "CODEX_ACCESS_TOKEN", "GH_TOKEN", "GITHUB_TOKEN",
        "GH_ENTERPRISE_TOKEN"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.provider);
    project(sb.project, "provider: " + c.provider + "\naccount: " + c.account + "\n");
    const Output r = sb.velk({});
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, report({"  OK  provider: " + c.provider, "  OK  account: " + c.account + " — " + c.detail}, true) +
                         c.provider + " started:\n" + shown(c.kept));
    EXPECT_EQ(r.status, 0);
  }
  // The copilot probe sent the account's token, not an inherited one.
  for (const auto& seen : api.seen()) EXPECT_EQ(seen.authorization, "Bearer acct-token");
}

// The text of a credential command often holds the secret itself: no stream of any command shows
// it, whatever the command does (fails, prints the secret, succeeds).
TEST_F(Logins, CredentialCommandTextIsShownByNoCommand) {
  const std::string secret = "CMDTEXT_SECRET_4471";
  const std::string failing = "echo " + secret + "; echo " + secret + " >&2; exit 4";
  accounts(R"({"cp": {"provider": "copilot", "command": ")" + failing + R"("},
    "cl": {"provider": "claude", "command": ")" + failing + R"("},
    "legacy": {"provider": "claude", "api_key": "k", "command": ")" + failing + R"("},
    "good": {"provider": "claude", "command": "echo )" + secret + R"("}})");
  profile("cp", "copilot");
  profile("cp", "gh");
  profile("cl", "claude");
  profile("good", "claude");
  sb.env["VELK_RECIPES_URL"] = "http://127.0.0.1:1/recipes.yaml";
  const fs::path other = sb.root / "elsewhere";
  fs::create_directories(other);

  const struct {
    std::string provider, account;
    std::vector<std::string> args;
  } runs[] = {
      {"copilot", "cp", {}},
      {"copilot", "cp", {"check"}},
      {"copilot", "cp", {"check", "--json"}},
      {"copilot", "cp", {"doctor"}},
      {"copilot", "cp", {"install"}},
      {"copilot", "cp", {"account", "status"}},
      {"copilot", "cp", {"account", "status", "--json"}},
      {"copilot", "cp", {"account", "status", "cp"}},
      {"copilot", "cp", {"account", "login", "cp"}},
      {"claude", "cl", {}},
      {"claude", "cl", {"check", "--json"}},
      {"claude", "cl", {"doctor"}},
      {"claude", "cl", {"account", "status", "cl"}},
      {"claude", "cl", {"account", "status", "--json", "cl"}},
      {"claude", "cl", {"account", "login", "cl"}},
      {"claude", "legacy", {}},  // the launch runs a legacy account's command
      {"claude", "legacy", {"start", "proj"}},
      {"claude", "good", {}},
      {"claude", "good", {"account", "list"}},
      {"claude", "good", {"account", "list", "--json"}},
      {"claude", "good", {"account", "path", "good"}},
  };
  project(sb.project, "provider: claude\n");
  for (const auto& run : runs) {
    std::string what;
    for (const auto& a : run.args) what += " " + a;
    SCOPED_TRACE(run.account + ":" + what);
    project(sb.project, "provider: " + run.provider + "\naccount: " + run.account + "\n");
    if (run.args.size() == 2 && run.args[0] == "start") {
      writeFile(velkDir() / "projects.json", R"({"proj": ")" + sb.project.string() + R"("})");
    }
    const Output r = sb.velk(run.args, run.args.empty() || run.args[0] != "start" ? fs::path() : other);
    EXPECT_EQ(r.out.find(secret), std::string::npos) << r.out;
    EXPECT_EQ(r.err.find(secret), std::string::npos) << r.err;
    EXPECT_EQ((r.out + r.err).find("echo "), std::string::npos) << r.out << r.err;
  }

  // Where it is named, it says so.
  project(sb.project, "provider: copilot\naccount: cp\n");
  EXPECT_EQ(sb.velk({}).out,
            report({"  OK  provider: copilot", "  FAIL  account: cp — running credential command (not shown): exit status 4"},
                   false));
  EXPECT_TRUE(sb.velk({"account", "status", "cp"})
                  .err.starts_with("Error: running credential command (not shown): exit status 4\n"));
}

// A credential command that hangs is stopped at its limit with everything it started; it and the
// identity probe run in the project's directory, also under `velk start` from elsewhere.
TEST_F(Logins, CredentialCommandTimeLimitAndDirectory) {
  sb.useSystem({"sleep"});
  const fs::path pidFile = sb.root / "bg.pid";
  accounts(R"({"slow": {"provider": "copilot", "command": "sleep 60 & echo $! > ')" + pidFile.string() +
           R"('; sleep 60"},
    "here": {"provider": "claude", "api_key": "k", "command": "pwd -P"},
    "prof": {"provider": "claude", "command": "pwd -P"}})");
  profile("slow", "copilot");
  profile("slow", "gh");
  // claude names the directory it was asked in as the account's email.
  writeFile(profile("prof", "claude") / "unused", "");
  sb.script("claude",
            "if [ \"$1\" = auth ]; then printf '{\"email\": \"%s\"}\\n' \"$(pwd -P)\"; exit 0; fi\n" + launchBody("claude"));
  sb.env["VELK_CREDENTIAL_TIMEOUT"] = "1";
  sb.env["FAKE_SHOW"] = "ANTHROPIC_API_KEY";

  project(sb.project, "provider: copilot\naccount: slow\n");
  const Output slow = sb.velk({});
  EXPECT_EQ(slow.out, report({"  OK  provider: copilot",
                              "  FAIL  account: slow — running credential command (not shown): no answer within 1 s, "
                              "stopped (VELK_CREDENTIAL_TIMEOUT sets the limit in seconds)"},
                             false));
  EXPECT_EQ(slow.status, 1);
  // What the command started went with it.
  const pid_t background = readPid(pidFile);
  ASSERT_GT(background, 0);
  EXPECT_TRUE(endsSoon(background));

  const fs::path proj = fs::canonical(sb.project);
  const fs::path deep = sb.project / "deep";
  const fs::path other = sb.root / "other";
  fs::create_directories(deep);
  fs::create_directories(other);
  writeFile(velkDir() / "projects.json", R"({"proj": ")" + sb.project.string() + R"("})");
  // A legacy account's key comes from its command, run in the project's directory at launch.
  project(sb.project, "provider: claude\naccount: here\n");
  for (const auto& [args, cwd] : {std::pair{std::vector<std::string>{}, deep},
                                  std::pair{std::vector<std::string>{"start", "proj"}, other}}) {
    const Output r = sb.velk(args, cwd);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, report({"  OK  provider: claude", "  OK  account: here — claude (legacy)"}, true) +
                         "claude started:\nANTHROPIC_API_KEY=" + proj.string() + "\n");
  }
  // A profile account: the command (its key) and the identity probe both in the project.
  project(sb.project, "provider: claude\naccount: prof\n");
  const Output r = sb.velk({"start", "proj"}, other);
  EXPECT_EQ(r.out, report({"  OK  provider: claude", "  OK  account: prof — " + proj.string()}, true) +
                       "claude started:\nANTHROPIC_API_KEY=" + proj.string() + "\n");
}

// An account made with a profile whose directory was deleted is not a legacy account: the check
// says what to do, nothing is launched, the list and doctor tell the truth.
TEST_F(Logins, MissingProfileDirectory) {
  accounts(R"({"work": {"provider": "claude"}, "own": {"provider": "codex", "dir": ")" +
           (sb.root / "gone").string() + R"("}})");
  sb.env["FAKE_SHOW"] = "ANTHROPIC_API_KEY";
  project(sb.project, "provider: claude\naccount: work\n");
  const Output r = sb.velk({});
  EXPECT_EQ(r.out, report({"  OK  provider: claude",
                           "  FAIL  account: work — profile directory missing — run 'velk account login work'"},
                          false));
  EXPECT_EQ(r.out.find("started"), std::string::npos);
  EXPECT_EQ(r.status, 1);

  EXPECT_EQ(sb.velk({"account", "list"}).out,
            "Registered accounts:\n"
            "  own — codex (profile directory missing: " + (sb.root / "gone").string() +
                " — run 'velk account login own')\n"
            "  work — claude (profile directory missing: " + (velkDir() / "accounts" / "work").string() +
                " — run 'velk account login work')\n");
  const auto list = json::parse(sb.velk({"account", "list", "--json"}).out);
  ASSERT_TRUE(list);
  EXPECT_EQ((*list)["accounts"][1]["kind"], "profile");
  EXPECT_EQ((*list)["accounts"][1]["profile_missing"], true);
  EXPECT_EQ((*list)["accounts"][1]["profile_dir"], (velkDir() / "accounts" / "work").string());

  const Output doctor = sb.velk({"doctor"});
  EXPECT_NE(doctor.out.find("\n  FAIL  profile directory missing — run 'velk account login work'\n"), std::string::npos)
      << doctor.out;
  EXPECT_EQ(doctor.out.find("Nothing wrong found"), std::string::npos);
  EXPECT_EQ(doctor.status, 1);

  EXPECT_TRUE(sb.velk({"account", "status", "work"})
                  .err.starts_with("Error: profile directory missing — run 'velk account login work'\n"));
}

// Secrets written into a URL never reach a message.
TEST_F(Logins, URLSecretsAreMasked) {
  sb.env["VELK_RECIPES_URL"] = "http://alice:PASS_SECRET@127.0.0.1:1/r.yaml?ref=main&access_token=TOKEN_SECRET";
  project(sb.project, "provider: claude\n");
  const Output r = sb.velk({"doctor"});
  EXPECT_NE(r.out.find("Recipes: remote file http://alice:xxxxx@127.0.0.1:1/r.yaml?ref=main&access_token=xxxxx\n"),
            std::string::npos)
      << r.out;
  EXPECT_EQ((r.out + r.err).find("SECRET"), std::string::npos);
}

// The identity policy: passing, failing and unconfirmable, for each provider, from velk.yaml or
// from a binding; --json and doctor show it.
TEST_F(Logins, IdentityPolicyOfEachProvider) {
  accounts(R"({"work": {"provider": "claude"}, "keyed": {"provider": "claude", "command": "echo sk-ant-x"},
    "legacy": {"provider": "claude", "api_key": "k"},
    "cx": {"provider": "codex"}, "oc": {"provider": "opencode"}, "cp": {"provider": "copilot", "token": "t"}})");
  writeFile(profile("work", "claude") / "fake-login.json",
            R"({"loggedIn": true, "email": "jane@Acme.com", "orgId": "4f1d", "orgName": "Acme Corp"})");
  profile("keyed", "claude");
  writeFile(profile("cx", "codex") / "auth.json", "{}");
  writeFile(profile("oc", "opencode") / "opencode" / "auth.json", "{}");
  profile("cp", "copilot");
  profile("cp", "gh");
  FakeUserAPI api;
  sb.env["VELK_GITHUB_API_URL"] = api.url();

  const struct {
    std::string provider, account, identity;
    FakeUserAPI::Answer answer;
    std::string line;
  } cases[] = {
      {"claude", "work", "email: \"*@acme.com\"", FakeUserAPI::Answer::Login, "OK  account: work — jane@Acme.com (4f1d)"},
      {"claude", "work", "email: [\"*@other.org\", jane@acme.com]\n  org: Acme Corp", FakeUserAPI::Answer::Login,
       "OK  account: work — jane@Acme.com (4f1d)"},
      {"claude", "work", "org: 4f1d", FakeUserAPI::Answer::Login, "OK  account: work — jane@Acme.com (4f1d)"},
      {"claude", "work", "email: \"*@gmail.com\"", FakeUserAPI::Answer::Login,
       "FAIL  account: work — signed in as jane@Acme.com; this project requires *@gmail.com"},
      {"claude", "work", "email: \"*@acme.com\"\n  org: Other Inc", FakeUserAPI::Answer::Login,
       "FAIL  account: work — signed in to organisation Acme Corp; this project requires organisation Other Inc"},
      // Signed in with a key, the real claude names no account.
      {"claude", "keyed", "email: \"*@acme.com\"", FakeUserAPI::Answer::Login,
       "FAIL  account: keyed — cannot confirm the identity: claude does not report who is signed in; this project "
       "requires *@acme.com"},
      {"claude", "legacy", "email: \"*@acme.com\"", FakeUserAPI::Answer::Login,
       "FAIL  account: legacy — cannot confirm the identity: a legacy account has no identity check; this project "
       "requires *@acme.com"},
      {"codex", "cx", "email: \"*@acme.com\"", FakeUserAPI::Answer::Login,
       "FAIL  account: cx — cannot confirm the identity: codex does not report who is signed in; this project "
       "requires *@acme.com"},
      {"opencode", "oc", "email: \"*@acme.com\"", FakeUserAPI::Answer::Login,
       "FAIL  account: oc — cannot confirm the identity: opencode does not report who is signed in; this project "
       "requires *@acme.com"},
      {"copilot", "cp", "email: octo-user", FakeUserAPI::Answer::Login, "OK  account: cp — octo-user"},
      {"copilot", "cp", "email: \"*@acme.com\"", FakeUserAPI::Answer::Login,
       "FAIL  account: cp — signed in as octo-user; this project requires *@acme.com"},
      {"copilot", "cp", "email: \"*@acme.com\"", FakeUserAPI::Answer::LoginAndEmail, "OK  account: cp — octo-user"},
      {"copilot", "cp", "org: Acme Corp", FakeUserAPI::Answer::LoginAndEmail,
       "FAIL  account: cp — cannot confirm the organisation: copilot does not report one; this project requires "
       "organisation Acme Corp"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.account + " / " + c.identity);
    api.answer(c.answer);
    project(sb.project, "provider: " + c.provider + "\naccount: " + c.account + "\nidentity:\n  " + c.identity + "\n");
    const Output r = sb.velk({});
    EXPECT_EQ(r.err, "");
    const bool pass = c.line.starts_with("OK");
    EXPECT_EQ(r.out, report({"  OK  provider: " + c.provider, "  " + c.line}, pass) +
                         (pass ? c.provider + " started:\n" : ""));
    EXPECT_EQ(r.status, pass ? 0 : 1);
  }

  // No account in play: nothing can confirm the identity.
  project(sb.project, "provider: claude\nidentity:\n  email: \"*@acme.com\"\n");
  EXPECT_EQ(sb.velk({}).out,
            report({"  OK  provider: claude",
                    "  FAIL  account: (none) — no account in play, so the identity this project requires cannot be "
                    "confirmed — name one with --account, VELK_ACCOUNT, a binding or 'account' in velk.yaml"},
                   false));

  // A binding's policy wins over the project's; --json and doctor say which and what was seen.
  userConfig("bindings:\n  - path: " + sb.project.string() + "\n    identity:\n      email: \"*@gmail.com\"\n");
  project(sb.project, "provider: claude\naccount: work\nidentity:\n  email: \"*@acme.com\"\n");
  EXPECT_EQ(sb.velk({}).out,
            report({"  OK  provider: claude",
                    "  FAIL  account: work — signed in as jane@Acme.com; this project requires *@gmail.com"},
                   false));
  const Output j = sb.velk({"check", "--json"});
  EXPECT_EQ(j.err, "");
  const auto doc = json::parse(j.out);
  ASSERT_TRUE(doc) << j.out;
  const json::Value& policy = (*doc)["account"]["identity_policy"];
  EXPECT_EQ(policy["email"], json::Value(std::vector<std::string>{"*@gmail.com"}));
  EXPECT_EQ(policy["org"], nullptr);
  EXPECT_EQ(policy["source"], "binding");
  EXPECT_EQ(policy["binding"]["line"], 2);
  const json::Value& seen = (*doc)["account"]["identity_seen"];
  EXPECT_EQ(seen["email"], "jane@Acme.com");
  EXPECT_EQ(seen["org"], "4f1d");
  EXPECT_EQ(seen["org_name"], "Acme Corp");
  EXPECT_EQ(seen["login"], nullptr);

  const Output d = sb.velk({"doctor"});
  EXPECT_NE(d.out.find("  FAIL  signed in as jane@Acme.com; this project requires *@gmail.com\n"
                       "        identity required: email *@gmail.com — set by the binding for " +
                       sb.project.string() + " in " + (velkDir() / "config.yaml").string() +
                       ", line 2\n"
                       "        identity seen: email jane@Acme.com, organisation 4f1d, organisation name Acme Corp\n"),
            std::string::npos)
      << d.out;

  fs::remove(velkDir() / "config.yaml");
  const auto fromProject = json::parse(sb.velk({"check", "--json"}).out);
  ASSERT_TRUE(fromProject);
  EXPECT_EQ((*fromProject)["account"]["identity_policy"]["source"], "project");
  EXPECT_EQ((*fromProject)["account"]["identity_policy"]["binding"], nullptr);
  EXPECT_EQ((*fromProject)["account"]["ok"], true);
}

// `velk exec` of the provider holds it to the identity the project requires, as `velk` does
// before a launch; any other program runs as before.
TEST_F(Logins, ExecOfTheProviderAppliesTheIdentityPolicy) {
  accounts(R"({"work": {"provider": "claude"}})");
  writeFile(profile("work", "claude") / "fake-login.json",
            R"({"loggedIn": true, "email": "jane@gmail.com", "orgId": "4f1d"})");
  sb.useSystem({"sh"});
  project(sb.project, "provider: claude\naccount: work\nidentity:\n  email: \"*@acme.com\"\n");
  auto r = sb.velk({"exec", "--", "claude", "hello"});
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err.substr(0, r.err.find('\n') + 1),
            "Error: not running claude: the identity this project requires is not confirmed (account: work — signed "
            "in as jane@gmail.com; this project requires *@acme.com)\n");
  EXPECT_EQ(r.status, 1);
  r = sb.velk({"exec", "--", "sh", "-c", "echo other"});
  EXPECT_EQ(r.out, "other\n");
  EXPECT_EQ(r.status, 0);

  project(sb.project, "provider: claude\naccount: work\nidentity:\n  email: \"*@gmail.com\"\n");
  r = sb.velk({"exec", "--", "claude", "hello"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("hello"), std::string::npos) << r.out;
}

}  // namespace
}  // namespace velk::test
