#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "account_api_server.h"
#include "e2e/support/sandbox.h"
#include "process_watch.h"

namespace velk::test {
namespace {

using Answer = FakeUserAPI::Answer;

// Fake provider programs that behave like the real ones: claude answers its status as JSON
// (exit 1 when logged out), codex writes its status to standard error only, opencode exits 0
// whatever it holds and colours its box output even off a terminal, gh without a login says
// "no oauth token". Each login stores its state inside the directory its variable names.
constexpr std::string_view kClaude = R"(case "$*" in
"auth status --json")
  if [ -f "$CLAUDE_CONFIG_DIR/status.json" ]; then cat "$CLAUDE_CONFIG_DIR/status.json"; exit 0; fi
  printf '{"loggedIn": false, "authMethod": "none"}\n'; exit 1 ;;
"auth login")
  [ -z "$CLAUDE_SECURESTORAGE_CONFIG_DIR" ] && [ "$DISABLE_AUTOUPDATER" = 1 ] || exit 9
  echo "Opening browser to sign in..."
  printf '{"loggedIn": true, "email": "dev@example.com", "orgId": "org-7"}\n' > "$CLAUDE_CONFIG_DIR/status.json" ;;
*) exit 2 ;;
esac
)";
constexpr std::string_view kCodex = R"(case "$*" in
"login status")
  echo "WARNING: proceeding, even though we could not update PATH" >&2
  if [ -f "$CODEX_HOME/auth.json" ]; then echo "Logged in using ChatGPT" >&2; exit 0; fi
  echo "Not logged in" >&2; exit 1 ;;
login)
  [ -f "$CODEX_HOME/config.toml" ] && [ -z "$CODEX_API_KEY" ] || exit 7
  echo '{}' > "$CODEX_HOME/auth.json" ;;
*) exit 2 ;;
esac
)";
constexpr std::string_view kOpencode = R"(case "$*" in
"auth list")
  printf '\342\224\214  Credentials \033[90m~/.local/share/opencode/auth.json\033[39m\n\342\224\202\n\342\224\224  0 credentials\n'
  exit 0 ;;
"auth login")
  mkdir -p "$XDG_DATA_HOME/opencode" && echo '{}' > "$XDG_DATA_HOME/opencode/auth.json" ;;
*) exit 2 ;;
esac
)";
constexpr std::string_view kGh = R"(case "$*" in
"auth token")
  if [ -f "$GH_CONFIG_DIR/hosts.yml" ]; then cat "$GH_CONFIG_DIR/hosts.yml"; exit 0; fi
  echo "no oauth token" >&2; exit 1 ;;
"auth login --insecure-storage")
  [ -z "$GH_TOKEN$GITHUB_TOKEN" ] || exit 8
  printf 'gho_LOGIN_SECRET_5150\n' > "$GH_CONFIG_DIR/hosts.yml" ;;
*) exit 2 ;;
esac
)";

// Distinctive secrets: none of them may ever appear in what velk prints.
const std::string kToken = "ghp_TOKEN_SECRET_7731";
const std::string kAPIKey = "sk-APIKEY-SECRET-4412";
const std::string kBrokered = "BROKER_SECRET_9921";

struct World : Sandbox {
  World() {
    useSystem({"cat", "mkdir", "rmdir", "sleep"});
    script("claude", kClaude);
    script("codex", kCodex);
    script("opencode", kOpencode);
    script("gh", kGh);
  }
  fs::path velkDir() const { return home / ".velk"; }
  fs::path accountsDir() const { return velkDir() / "accounts"; }
  fs::path registry() const { return velkDir() / "accounts.json"; }

  // Runs velk and keeps every output for the secrets check.
  Output call(const std::vector<std::string>& args, const fs::path& cwd = {}) {
    Output o = velk(args, cwd);
    seen.push_back(o.out + o.err);
    return o;
  }
  // Runs a command that must succeed, returning its standard output.
  std::string ok(const std::vector<std::string>& args, const fs::path& cwd = {}) {
    Output o = call(args, cwd);
    EXPECT_EQ(o.status, 0) << args.front() << " " << (args.size() > 1 ? args[1] : "") << ": " << o.err;
    EXPECT_EQ(o.err, "");
    return o.out;
  }
  // Runs a command that must fail, returning the error line ("Error: " + message); the usage
  // text that the command line adds below it is not this test's concern.
  std::string error(const std::vector<std::string>& args, const fs::path& cwd = {}) {
    Output o = call(args, cwd);
    EXPECT_EQ(o.status, 1) << o.out << o.err;
    EXPECT_EQ(o.out, "");
    EXPECT_TRUE(o.err.starts_with("Error: ")) << o.err;
    return o.err.substr(0, o.err.find('\n'));
  }

  std::vector<std::string> seen;
};


void expectNoSecrets(const World& w) {
  for (const auto& out : w.seen) {
    for (const auto& secret : {kToken, kAPIKey, kBrokered, std::string("gho_LOGIN_SECRET_5150")}) {
      EXPECT_EQ(out.find(secret), std::string::npos) << "secret " << secret << " printed in:\n" << out;
    }
    // Nothing that came from another program may drive the terminal.
    for (const char c : out) {
      EXPECT_FALSE(static_cast<unsigned char>(c) < 0x20 && c != '\n') << "control byte in:\n" << out;
    }
  }
}

TEST(AccountAdd, ProfileAndLegacyForms) {
  World w;
  const std::string acc = w.accountsDir().string();
  EXPECT_EQ(w.ok({"account", "add", "cx", "-p", "codex"}),
            "Account \"cx\" added (codex, profile at " + acc + "/cx).\n"
            "Run 'velk account login cx' to authenticate, then use 'account: cx' in velk.yaml.\n");
  EXPECT_EQ(readFile(w.accountsDir() / "cx" / "codex" / "config.toml"), "cli_auth_credentials_store = \"file\"\n");
  EXPECT_EQ(modeOf(w.accountsDir() / "cx" / "codex" / "config.toml"), 0600);
  for (const auto& d : {w.accountsDir(), w.accountsDir() / "cx", w.accountsDir() / "cx" / "codex"}) {
    EXPECT_EQ(modeOf(d), 0700) << d;
  }

  EXPECT_EQ(w.ok({"account", "add", "cp", "--provider", "copilot", "--token", kToken}),
            "Account \"cp\" added (copilot, profile at " + acc + "/cp).\n"
            "Seeded with the provided --token. Use 'account: cp' in velk.yaml, or 'velk account status cp' to verify it first.\n");
  EXPECT_TRUE(fs::is_directory(w.accountsDir() / "cp" / "gh"));
  EXPECT_TRUE(fs::is_directory(w.accountsDir() / "cp" / "copilot"));

  EXPECT_EQ(w.ok({"account", "add", "key", "-p", "claude", "--api-key", kAPIKey}),
            "Account \"key\" added (claude). Use 'account: key' in velk.yaml.\n");
  EXPECT_FALSE(fs::exists(w.accountsDir() / "key"));

  // a broker command is not a legacy field
  EXPECT_EQ(w.ok({"account", "add", "brk", "-p", "claude", "--command", "echo " + kBrokered}),
            "Account \"brk\" added (claude, profile at " + acc + "/brk).\n"
            "Run 'velk account login brk' to authenticate, then use 'account: brk' in velk.yaml.\n");

  // --dir is stored absolute, against the working directory, and created as the profile root
  fs::create_directories(w.project / "sub");
  EXPECT_EQ(w.ok({"account", "add", "own", "-p", "opencode", "--dir", "./../mine/"}, w.project / "sub"),
            "Account \"own\" added (opencode, profile at " + (w.project / "mine").string() + ").\n"
            "Run 'velk account login own' to authenticate, then use 'account: own' in velk.yaml.\n");
  EXPECT_TRUE(fs::is_directory(w.project / "mine" / "opencode"));
  EXPECT_EQ(modeOf(w.project / "mine"), 0700);

  EXPECT_EQ(readFile(w.registry()),
            "{\n"
            "  \"brk\": {\n    \"provider\": \"claude\",\n    \"command\": \"echo " + kBrokered + "\"\n  },\n"
            "  \"cp\": {\n    \"provider\": \"copilot\",\n    \"token\": \"" + kToken + "\"\n  },\n"
            "  \"cx\": {\n    \"provider\": \"codex\"\n  },\n"
            "  \"key\": {\n    \"provider\": \"claude\",\n    \"api_key\": \"" + kAPIKey + "\"\n  },\n"
            "  \"own\": {\n    \"provider\": \"opencode\",\n    \"dir\": \"" + (w.project / "mine").string() + "\"\n  }\n"
            "}");
  EXPECT_EQ(modeOf(w.registry()), 0600);
  EXPECT_EQ(modeOf(w.velkDir()), 0700);

  // adding again replaces the record: a legacy account becomes a profile account
  EXPECT_EQ(w.ok({"account", "add", "key", "-p", "claude"}),
            "Account \"key\" added (claude, profile at " + acc + "/key).\n"
            "Run 'velk account login key' to authenticate, then use 'account: key' in velk.yaml.\n");
  EXPECT_EQ(readFile(w.registry()).find(kAPIKey), std::string::npos);
  expectNoSecrets(w);
}

TEST(AccountAdd, Refusals) {
  World w;
  EXPECT_EQ(w.error({"account", "add", "a", "-p", "Claude"}),
            "Error: unknown provider \"Claude\" — must be copilot, claude, codex, or opencode");
  EXPECT_EQ(w.error({"account", "add", "a/b", "-p", "claude"}),
            "Error: account name \"a/b\" must not contain path separators or colons");
  EXPECT_EQ(w.error({"account", "add", "con", "-p", "claude", "--api-key", kAPIKey}),
            "Error: account name \"con\" is a reserved device name on Windows");
  EXPECT_FALSE(fs::exists(w.registry()));

  // codex and opencode read no secret velk could hand them: a command would be kept and never run
  for (const std::string provider : {"codex", "opencode"}) {
    EXPECT_EQ(w.error({"account", "add", "c", "-p", provider, "--command", "echo " + kBrokered}),
              "Error: --command cannot sign in a " + provider + " account: " + provider +
                  " reads no secret velk could hand it — run 'velk account login c' instead (--command works for "
                  "claude and copilot accounts)");
  }
  EXPECT_FALSE(fs::exists(w.registry()));
  EXPECT_FALSE(fs::exists(w.accountsDir() / "c"));

  // the profile cannot be created: nothing is registered, so no account without its profile
  // shows up in the list (as one with an API key) or in status (as a legacy one)
  writeFile(w.project / "file", "");
  EXPECT_EQ(w.error({"account", "add", "x", "-p", "claude", "--dir", "file/sub"}),
            "Error: creating credential profile: creating " + (w.project / "file/sub").string() + ": mkdir " +
                (w.project / "file").string() + ": Not a directory");
  fs::create_directories(w.velkDir());
  writeFile(w.velkDir() / "accounts", "not a directory");
  EXPECT_TRUE(w.error({"account", "add", "y", "-p", "claude"})
                  .starts_with("Error: creating credential profile: creating " + w.accountsDir().string()));
  EXPECT_FALSE(fs::exists(w.registry()));
  EXPECT_EQ(w.ok({"account", "list"}), "No accounts registered. Use 'velk account add' to add one.\n");
  expectNoSecrets(w);
}

TEST(AccountAdd, CorruptRegistryIsLeftAlone) {
  World w;
  fs::create_directories(w.velkDir());
  const std::string corrupt = "{\"a\": {\"provider\": \"claude\"";
  writeFile(w.registry(), corrupt);
  const std::string prefix = "Error: parsing " + w.registry().string() + ": ";
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"account", "add", "b", "-p", "claude"}, {"account", "remove", "a", "--force"}, {"account", "list"}}) {
    const std::string err = w.error(args);
    EXPECT_TRUE(err.starts_with(prefix)) << err;
  }
  EXPECT_EQ(readFile(w.registry()), corrupt);
}

TEST(AccountAdd, ConcurrentAddsAreAllKept) {
  World w;
  std::vector<std::thread> threads;
  std::vector<Output> outs(16);
  for (int i = 0; i < 16; ++i) {
    threads.emplace_back([&, i] {
      outs[i] = w.velkUntilNotBusy({"account", "add", "acct" + std::to_string(i), "-p", "claude", "--api-key", "k"});
    });
  }
  for (auto& t : threads) t.join();
  for (int i = 0; i < 16; ++i) {
    EXPECT_EQ(outs[i].status, 0) << outs[i].err;
  }
  const auto accounts = json::parse(readFile(w.registry()));
  ASSERT_TRUE(accounts) << readFile(w.registry());
  EXPECT_EQ(accounts->size(), 16u);
  for (int i = 0; i < 16; ++i) {
    EXPECT_TRUE((*accounts)["acct" + std::to_string(i)].contains("api_key")) << i;
  }
  for (const auto& e : fs::directory_iterator(w.velkDir())) {
    const std::string name = e.path().filename().string();
    EXPECT_TRUE(name == "accounts.json") << "left behind: " << name;
  }
}

TEST(AccountAdd, StaleLockIsBrokenAndRemoved) {
  World w;
  fs::create_directories(w.velkDir());
  const fs::path lock = w.registry().string() + ".lock";
  writeFile(lock, "");
  fs::last_write_time(lock, fs::file_time_type::clock::now() - std::chrono::seconds(30));
  EXPECT_EQ(w.ok({"account", "add", "a", "-p", "claude", "--api-key", "k"}),
            "Account \"a\" added (claude). Use 'account: a' in velk.yaml.\n");
  EXPECT_FALSE(fs::exists(lock));
}

// A writer killed between writing its temporary file and renaming it leaves the file behind,
// named with its pid; the next change of the registry removes it once no process has that pid,
// and nothing else: not a live writer's, not a file in an older velk's or a user's naming.
TEST(AccountAdd, TemporaryFilesOfKilledWritersAreRemoved) {
  World w;
  fs::create_directories(w.velkDir());
  const pid_t gone = ::fork();
  if (gone == 0) ::_exit(0);
  ::waitpid(gone, nullptr, 0);
  const fs::path dead = w.velkDir() / (".accounts.json.tmp-" + std::to_string(gone) + "-3");
  const fs::path live = w.velkDir() / (".accounts.json.tmp-" + std::to_string(::getpid()) + "-3");
  const fs::path older = w.velkDir() / "accounts.json.tmp-2831";
  for (const auto& p : {dead, live, older}) {
    writeFile(p, "{\"half\": ");
    fs::last_write_time(p, fs::file_time_type::clock::now() - std::chrono::hours(30));
  }
  EXPECT_EQ(w.ok({"account", "add", "a", "-p", "claude", "--api-key", "k"}),
            "Account \"a\" added (claude). Use 'account: a' in velk.yaml.\n");
  EXPECT_FALSE(fs::exists(dead));
  EXPECT_TRUE(fs::exists(live));
  EXPECT_TRUE(fs::exists(older));
}

TEST(AccountAdd, DirNeedsAWorkingDirectory) {
  World w;
  fs::create_directories(w.project / "gone");
  const Output o = w.run({"/bin/sh", "-c",
                          "cd gone && rmdir ../gone && exec " + velkBinary() +
                              " account add x -p claude --dir rel"});
  EXPECT_EQ(o.status, 1);
  EXPECT_TRUE(o.err.starts_with("Error: resolving --dir: getwd: No such file or directory\n")) << o.err;
  EXPECT_FALSE(fs::exists(w.registry()));
}

TEST(AccountList, EveryKindOfLine) {
  World w;
  EXPECT_EQ(w.ok({"account", "list"}), "No accounts registered. Use 'velk account add' to add one.\n");
  w.ok({"account", "add", "b", "-p", "codex", "--codex-home", "/srv/codex-b"});
  w.ok({"account", "add", "a", "-p", "claude"});
  w.ok({"account", "add", "c", "-p", "copilot", "--user", "octo", "--token", kToken});
  w.ok({"account", "add", "d", "-p", "claude", "--api-key", kAPIKey, "--command", "echo " + kBrokered});
  w.ok({"account", "add", "e", "-p", "opencode", "--user", "u"});
  w.ok({"account", "add", "f", "-p", "claude", "--user", "u"});
  EXPECT_EQ(w.ok({"account", "list"}),
            "Registered accounts:\n"
            "  a — claude (profile: " + (w.accountsDir() / "a").string() + ")\n"
            "  b — codex (home: /srv/codex-b)\n"
            "  c — copilot (user: octo — legacy, gh auth switch removed; re-add without --user)\n"
            "  d — claude (api key set) [credential broker configured]\n"
            "  e — opencode \n"
            "  f — claude (api key set)\n");
  expectNoSecrets(w);
}

TEST(AccountRemove, ProfileRules) {
  World w;
  EXPECT_EQ(w.error({"account", "remove", "x"}), "Error: account \"x\" not found");
  w.ok({"account", "add", "p", "-p", "claude"});
  const fs::path profile = w.accountsDir() / "p";
  const std::string before = readFile(w.registry());
  EXPECT_EQ(w.error({"account", "remove", "p"}),
            "Error: account \"p\" has a credential profile at " + profile.string() +
                " — pass --force to delete it or --keep-credentials to leave it on disk");
  EXPECT_EQ(readFile(w.registry()), before);

  EXPECT_EQ(w.ok({"account", "remove", "p", "--keep-credentials"}), "Account \"p\" removed.\n");
  EXPECT_TRUE(fs::is_directory(profile / "claude"));
  EXPECT_EQ(readFile(w.registry()), "{}");

  w.ok({"account", "add", "p", "-p", "claude"});
  EXPECT_EQ(w.ok({"account", "remove", "p", "--force"}), "Account \"p\" removed.\n");
  EXPECT_FALSE(fs::exists(profile));

  w.ok({"account", "add", "own", "-p", "claude", "--dir", "mine"});
  EXPECT_EQ(w.ok({"account", "remove", "own", "--force"}), "Account \"own\" removed.\n");
  EXPECT_TRUE(fs::is_directory(w.project / "mine" / "claude"));
}

TEST(AccountRemove, NamesThatLeaveTheAccountsDirectoryDeleteNothing) {
  World w;
  fs::create_directories(w.accountsDir());
  fs::create_directories(w.home / "precious" / "data");
  writeFile(w.registry(), R"({"../../precious": {"provider": "claude"}})");
  const fs::path candidate = w.accountsDir() / "../../precious";
  EXPECT_EQ(w.error({"account", "remove", "../../precious", "--force"}),
            "Error: refusing to remove " + candidate.string() + ": outside the accounts directory");
  EXPECT_TRUE(fs::is_directory(w.home / "precious" / "data"));
}

TEST(AccountLogin, RunsTheProvidersLoginInsideTheProfile) {
  World w;
  w.ok({"account", "add", "cl", "-p", "claude"});
  w.env["CLAUDE_SECURESTORAGE_CONFIG_DIR"] = "/elsewhere";  // would leak another login
  EXPECT_EQ(w.ok({"account", "login", "cl"}),
            "Opening browser to sign in...\n"
            "Account \"cl\" is now logged in: dev@example.com (org-7)\n");
  EXPECT_TRUE(fs::exists(w.accountsDir() / "cl" / "claude" / "status.json"));

  // a deleted codex profile is recreated, seeded configuration included, before the login runs
  w.ok({"account", "add", "cx", "-p", "codex"});
  fs::remove_all(w.accountsDir() / "cx");
  w.env["CODEX_API_KEY"] = kAPIKey;
  EXPECT_EQ(w.ok({"account", "login", "cx"}), "Account \"cx\" is now logged in: logged in\n");
  EXPECT_EQ(readFile(w.accountsDir() / "cx" / "codex" / "config.toml"), "cli_auth_credentials_store = \"file\"\n");

  w.ok({"account", "add", "gh", "-p", "copilot"});
  FakeUserAPI api;
  w.env["VELK_GITHUB_API_URL"] = api.url();
  w.env["GH_TOKEN"] = kToken;
  EXPECT_EQ(w.ok({"account", "login", "gh"}), "Account \"gh\" is now logged in: octo-user\n");
  ASSERT_EQ(api.seen().size(), 1u);
  EXPECT_EQ(api.seen()[0].authorization, "Bearer gho_LOGIN_SECRET_5150");

  // a login whose probe still says "not logged in" is no failure
  w.ok({"account", "add", "oc", "-p", "opencode"});
  w.script("opencode", "exit 0\n");
  EXPECT_EQ(w.ok({"account", "login", "oc"}), "Account \"oc\" login flow completed.\n");
  expectNoSecrets(w);
}

TEST(AccountLogin, Failures) {
  World w;
  w.ok({"account", "add", "key", "-p", "claude", "--api-key", kAPIKey});
  fs::create_directories(w.accountsDir() / "key");  // a profile directory does not help
  EXPECT_EQ(w.error({"account", "login", "key"}),
            "Error: account \"key\" uses legacy credential fields, not a credential profile — remove them (or "
            "register a new account) to use 'velk account login'");
  EXPECT_EQ(w.error({"account", "login", "nobody"}),
            "Error: account \"nobody\" not found. Registered accounts: key");

  w.ok({"account", "add", "cx", "-p", "codex"});
  w.script("codex", "echo 'login refused'; exit 1\n");
  const Output refused = w.call({"account", "login", "cx"});
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.out, "login refused\n");  // the provider's own dialogue reaches the user
  EXPECT_TRUE(refused.err.starts_with("Error: codex login failed: exit status 1\n")) << refused.err;

  w.ok({"account", "add", "oc", "-p", "opencode"});
  fs::remove(w.bin / "opencode");
  EXPECT_EQ(w.error({"account", "login", "oc"}),
            "Error: opencode login failed: exec: \"opencode\": executable file not found in $PATH");

  w.ok({"account", "add", "brk", "-p", "copilot", "--command", "echo " + kBrokered + "; echo " + kBrokered + " >&2; exit 3"});
  EXPECT_EQ(w.error({"account", "login", "brk"}), "Error: running credential command (not shown): exit status 3");

  // hand-edited registry: an unknown provider, and an adopted directory that is a file
  writeFile(w.project / "file", "");
  writeFile(w.registry(), R"({"gem": {"provider": "gemini"}, "f": {"provider": "claude", "dir": ")" +
                                   (w.project / "file").string() + R"("}})");
  EXPECT_EQ(w.error({"account", "login", "gem"}), "Error: provider \"gemini\" does not support 'velk account login' yet");
  EXPECT_EQ(w.error({"account", "login", "f"}),
            "Error: preparing credential profile: creating " + (w.project / "file").string() + ": mkdir " +
                (w.project / "file").string() + ": Not a directory");

  // neither the broker's secret nor its command (which holds it) appears in either stream
  expectNoSecrets(w);
}

TEST(AccountStatus, ProbesOfEveryProvider) {
  World w;
  FakeUserAPI api;
  w.env["VELK_GITHUB_API_URL"] = api.url();
  const fs::path acc = w.accountsDir();
  for (const auto& [name, provider] : std::vector<std::pair<std::string, std::string>>{
           {"cl", "claude"}, {"cx", "codex"}, {"oc", "opencode"}, {"gh", "copilot"}}) {
    w.ok({"account", "add", name, "-p", provider});
  }
  w.ok({"account", "add", "tok", "-p", "copilot", "--token", kToken});
  w.ok({"account", "add", "brk", "-p", "copilot", "--token", "unused", "--command", "printf '" + kBrokered + "\\n'"});

  struct Case {
    std::string name;
    std::string setup;  // shell to run first, in the project directory
    Answer answer;
    std::string out;
  };
  const std::vector<Case> cases = {
      {"cl", "", Answer::Login, "cl — claude: not logged in. Run 'velk account login cl'.\n"},
      {"cl", "printf '{\"loggedIn\":true,\"email\":null,\"orgId\":null}' > " + (acc / "cl/claude/status.json").string(),
       Answer::Login, "cl — claude: logged in as logged in\n"},
      {"cl", "printf '{\"email\":\"a@b.c\",\"orgId\":\"org\"}' > " + (acc / "cl/claude/status.json").string(),
       Answer::Login, "cl — claude: logged in as a@b.c (org)\n"},
      {"cx", "", Answer::Login, "cx — codex: not logged in. Run 'velk account login cx'.\n"},
      {"cx", "echo {} > " + (acc / "cx/codex/auth.json").string(), Answer::Login, "cx — codex: logged in as logged in\n"},
      // opencode answers 0 without credentials: its credentials file decides
      {"oc", "", Answer::Login, "oc — opencode: not logged in. Run 'velk account login oc'.\n"},
      {"oc", "mkdir -p " + (acc / "oc/opencode/opencode").string() + " && echo {} > " +
                 (acc / "oc/opencode/opencode/auth.json").string(),
       Answer::Login, "oc — opencode: logged in as ┌  Credentials ~/.local/share/opencode/auth.json\n"},
      {"gh", "", Answer::Login, "gh — copilot: not logged in. Run 'velk account login gh'.\n"},
      {"gh", "printf 'gho_LOGIN_SECRET_5150\\n' > " + (acc / "gh/gh/hosts.yml").string(), Answer::Login,
       "gh — copilot: logged in as octo-user\n"},
      {"tok", "", Answer::Login, "tok — copilot: logged in as octo-user\n"},
      {"tok", "", Answer::NoLogin, "tok — copilot: logged in as logged in\n"},
      {"tok", "", Answer::Unauthorized, "tok — copilot: not logged in. Run 'velk account login tok'.\n"},
      {"tok", "", Answer::InvalidJson, "tok — copilot: logged in as logged in\n"},
      {"tok", "", Answer::EscapedLogin, "tok — copilot: logged in as octo-red\n"},
      {"brk", "", Answer::Login, "brk — copilot: logged in as octo-user\n"},
  };
  for (const auto& c : cases) {
    if (!c.setup.empty()) {
      const Output o = w.run({"/bin/sh", "-c", c.setup});
      ASSERT_EQ(o.status, 0) << c.setup << ": " << o.err;
    }
    api.answer(c.answer);
    EXPECT_EQ(w.ok({"account", "status", c.name}, w.root), c.out) << c.name << " after: " << c.setup;
  }
  // requests: the gh login once, the stored token six times, the broker's output once
  std::vector<std::string> auth;
  for (const auto& s : api.seen()) auth.push_back(s.authorization);
  std::vector<std::string> want{"Bearer gho_LOGIN_SECRET_5150"};
  for (int i = 0; i < 5; ++i) want.push_back("Bearer " + kToken);
  want.push_back("Bearer " + kBrokered);
  EXPECT_EQ(auth, want);
  for (const auto& s : api.seen()) {
    EXPECT_EQ(s.accept, "application/vnd.github+json");
    EXPECT_EQ(s.userAgent, "velk/0.9.0");
  }

  // the API cannot be reached: not logged in; a base URL no request can be built for: failure
  w.env["VELK_GITHUB_API_URL"] = "http://127.0.0.1:1";
  EXPECT_EQ(w.ok({"account", "status", "tok"}), "tok — copilot: not logged in. Run 'velk account login tok'.\n");
  w.env["VELK_GITHUB_API_URL"] = "ftp://127.0.0.1";
  EXPECT_EQ(w.error({"account", "status", "tok"}),
            "Error: identity check failed: building request for ftp://127.0.0.1/user: unsupported URL scheme");

  // a profile account whose provider program is not installed is simply not logged in
  fs::remove(w.bin / "claude");
  EXPECT_EQ(w.ok({"account", "status", "cl"}), "cl — claude: not logged in. Run 'velk account login cl'.\n");
  fs::remove(w.bin / "opencode");
  EXPECT_EQ(w.ok({"account", "status", "oc"}), "oc — opencode: logged in as logged in\n");
  expectNoSecrets(w);
}

// A provider that answers, exits and leaves a process running that still holds its output: the
// answer counts when the program exits (it used to be lost to the probe's time limit).
TEST(AccountStatus, AnswerCountsWhenTheProviderExitsThoughItLeftAChild) {
  World w;
  w.ok({"account", "add", "cl", "-p", "claude"});
  const fs::path pid = w.root / "pid";
  w.script("claude", "printf '{\"email\":\"bg@x\"}'\nsleep 30 &\necho $! > '" + pid.string() + "'\nexit 0\n");
  EXPECT_EQ(w.ok({"account", "status", "cl"}), "cl — claude: logged in as bg@x\n");
  if (const pid_t left = readPid(pid); left > 0) ::kill(left, SIGKILL);
}

TEST(AccountStatus, OtherKindsAndTheProjectsAccount) {
  World w;
  w.ok({"account", "add", "key", "-p", "claude", "--api-key", kAPIKey});
  w.ok({"account", "add", "cx", "-p", "codex"});
  EXPECT_EQ(w.ok({"account", "status", "key"}), "key — claude (legacy fields; no identity check available)\n");
  fs::create_directories(w.accountsDir() / "gem");
  writeFile(w.registry(), readFile(w.registry()).insert(1, "\"gem\": {\"provider\": \"gemini\"},"));
  EXPECT_EQ(w.ok({"account", "status", "gem"}), "gem — gemini (no identity check available for this provider)\n");
  EXPECT_EQ(w.error({"account", "status", "zz"}),
            "Error: account \"zz\" not found. Registered accounts: cx, gem, key");

  // without a name: the account the project run would use
  EXPECT_EQ(w.error({"account", "status"}, w.root),
            "Error: no account name given and no velk.yaml found: velk.yaml not found (searched from " +
                w.root.string() + " upward)");
  EXPECT_EQ(w.error({"account", "status", "--account", "cx"}, w.root),
            "Error: no account name given and no velk.yaml found: velk.yaml not found (searched from " +
                w.root.string() + " upward)");
  writeFile(w.project / "velk.yaml", "provider: claude\n");
  fs::create_directories(w.project / "deep");
  EXPECT_EQ(w.error({"account", "status"}, w.project / "deep"),
            "Error: no account name given, no --account/VELK_ACCOUNT/binding resolved one, and velk.yaml has no "
            "'account' configured");
  writeFile(w.project / "velk.yaml", "provider: claude\naccount: key\n");
  EXPECT_EQ(w.ok({"account", "status"}, w.project / "deep"), "key — claude (legacy fields; no identity check available)\n");
  EXPECT_EQ(w.ok({"account", "status", "--account", "cx"}), "cx — codex: not logged in. Run 'velk account login cx'.\n");
  w.env["VELK_ACCOUNT"] = "cx";
  EXPECT_EQ(w.ok({"account", "status"}), "cx — codex: not logged in. Run 'velk account login cx'.\n");
  writeFile(w.project / "velk.yaml", "provider: [\n");
  EXPECT_TRUE(w.error({"account", "status"}).starts_with("Error: no account name given and no velk.yaml found: "));
  expectNoSecrets(w);
}

TEST(AccountPath, PrintsTheProfileRootWithoutCreatingIt) {
  World w;
  w.ok({"account", "add", "key", "-p", "claude", "--api-key", kAPIKey});
  w.ok({"account", "add", "own", "-p", "claude", "--dir", "adopted"});
  EXPECT_EQ(w.ok({"account", "path", "key"}), (w.accountsDir() / "key").string() + "\n");
  EXPECT_FALSE(fs::exists(w.accountsDir() / "key"));
  EXPECT_EQ(w.ok({"account", "path", "own"}, w.root), (w.project / "adopted").string() + "\n");
  EXPECT_EQ(w.error({"account", "path", "nope"}), "Error: account \"nope\" not found. Registered accounts: key, own");
  fs::remove(w.registry());
  EXPECT_EQ(w.error({"account", "path", "nope"}),
            "Error: account \"nope\" not found — no accounts registered. Run 'velk account add nope' first");
}

}  // namespace
}  // namespace velk::test
