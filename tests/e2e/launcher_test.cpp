// Living in a project: arguments for one run, the provider's exit status and signals as the run's,
// `velk exec` and `velk env` with the project's environment, JSON answers for every failure,
// `velk remove`, `velk projects` and `velk check --strict`, all with the real binary.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "e2e/provider_fakes.h"
#include "e2e/support/texts.h"
#include "e2e/support/sandbox.h"

namespace velk::test {
namespace {

// A provider that prints every argument it got in brackets, one a line, then exits with
// FAKE_STATUS (0 when unset).
const char* const kArgsProvider =
    "if [ \"$1\" = --version ]; then echo 'claude 2.0.0'; exit 0; fi\n"
    "for a in \"$@\"; do printf '[%s]\\n' \"$a\"; done\n"
    "exit ${FAKE_STATUS:-0}\n";

std::string bracketed(const std::vector<std::string>& args) {
  std::string s;
  for (const auto& a : args) s += "[" + a + "]\n";
  return s;
}

const std::string kPassed = fakes::report({"  OK  provider: claude"}, true);

class Launcher : public ::testing::Test {
 protected:
  void SetUp() override { sb.script("claude", kArgsProvider); }
  // A file with args is trusted as its user would trust it; what trust guards is tested apart.
  void yaml(const std::string& text, const fs::path& dir = {}) const {
    const fs::path where = dir.empty() ? sb.project : dir;
    writeFile(where / "velk.yaml", text);
    if (text.find("args:") != std::string::npos) sb.velk({"trust"}, where);
  }
  Sandbox sb;
};

TEST_F(Launcher, ArgumentsReachTheProviderExactly) {
  const struct {
    std::string args;  // the args line of velk.yaml ("" for none)
    std::vector<std::string> words;  // velk's own words
    std::vector<std::string> want;
  } cases[] = {
      // One-run arguments come after the file's, as they are: blanks, quotes, "--", empty ones.
      {"", {"--", "--continue"}, {"--continue"}},
      {"", {"--", "a b", "", "--", "\"q\"", "'s'", "$HOME", "*"}, {"a b", "", "--", "\"q\"", "'s'", "$HOME", "*"}},
      {"", {"--account", "", "--", "-p", "x"}, {"-p", "x"}},
      // The string form reads quotes as a shell does, without expansion.
      {"args: --permission-mode \"accept edits\"", {}, {"--permission-mode", "accept edits"}},
      {"args: '--a ''b c'' \"\" d\\ e \"x\\\"y\" $HOME'", {"--", "z"}, {"--a", "b c", "", "d e", "x\"y", "$HOME", "z"}},
      {"args: \"  --one   two  \"", {}, {"--one", "two"}},
      // The list form: each element one argument, as written.
      {"args: [--model, opus]", {"--", "--continue"}, {"--model", "opus", "--continue"}},
      {"args:\n  - --permission-mode\n  - accept edits\n  - \"\"\n  - \"'q'\"", {}, {"--permission-mode", "accept edits", "", "'q'"}},
      {"args: []", {"--", ""}, {""}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    yaml("provider: claude\n" + c.args + "\ntools: []\n");
    const auto r = sb.velk(c.words);
    EXPECT_EQ(r.out, kPassed + bracketed(c.want));
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
  }
}

TEST_F(Launcher, StartPassesArgumentsAfterItsName) {
  const fs::path dir = sb.root / "webapp";
  fs::create_directories(dir);
  yaml("provider: claude\nargs: [--model, opus]\ntools: []\n", dir);
  fs::create_directories(sb.home / ".velk");
  writeFile(sb.home / ".velk" / "projects.json", "{\"webapp\": \"" + dir.string() + "\"}");
  const auto r = sb.velk({"start", "webapp", "--", "-c", "two words"});
  EXPECT_EQ(r.out, kPassed + bracketed({"--model", "opus", "-c", "two words"}));
  EXPECT_EQ(r.status, 0);
  // The name is still the one positional argument.
  const auto extra = sb.velk({"start", "webapp", "other"});
  EXPECT_TRUE(extra.err.starts_with("Error: accepts 1 arg(s), received 2\nUsage:\n  velk start <name> [flags]\n"))
      << extra.err;
}

TEST_F(Launcher, UnbalancedQuoteIsAClearErrorNamingTheFile) {
  for (const std::string& args : {std::string("args: --permission-mode \"accept edits"), std::string("args: \"it's\"")}) {
    SCOPED_TRACE(args);
    yaml("provider: claude\n" + args + "\ntools: []\n");
    const auto r = sb.velk({});
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(r.err.starts_with("Error: parsing velk.yaml: line 2, column 7: \"args\" has a ")) << r.err;
    EXPECT_NE(r.err.find("quote that is never closed"), std::string::npos) << r.err;
    EXPECT_TRUE(r.err.ends_with("\nTip: run 'velk init' to create velk.yaml\n")) << r.err;
    EXPECT_EQ(r.status, 1);
  }
  yaml("provider: claude\nargs: [--a, [b]]\ntools: []\n");
  EXPECT_EQ(sb.velk({}).err,
            "Error: parsing velk.yaml: line 2, column 13: each entry of \"args\" must be a string, not a list\n"
            "Tip: run 'velk init' to create velk.yaml\n");
}

TEST_F(Launcher, ExitStatusIsTheProvidersWithoutUsage) {
  yaml("provider: claude\ntools: []\n");
  const struct {
    std::string status;
    int want;
  } cases[] = {{"0", 0}, {"3", 3}, {"255", 255}};
  for (const auto& c : cases) {
    sb.env["FAKE_STATUS"] = c.status;
    const auto r = sb.velk({});
    EXPECT_EQ(r.out, kPassed);
    EXPECT_EQ(r.err, "") << c.status;
    EXPECT_EQ(r.status, c.want);
  }
  // A provider ended by a signal ends the run the same way: a shell sees 128+N.
  sb.script("claude", "if [ \"$1\" = --version ]; then echo 'claude 2.0.0'; exit 0; fi\nkill -TERM $$\n");
  const auto r = sb.velk({});
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 128 + SIGTERM);
  sb.useSystem({"sh"});
  sb.env["VELK"] = velkBinary();
  const auto viaShell = sb.run({(sb.bin / "sh").string(), "-c", "\"$VELK\"; echo \"status $?\""});
  EXPECT_TRUE(viaShell.out.ends_with("status 143\n")) << viaShell.out;
}

// Starts velk without waiting; its standard streams go to files in the sandbox.
pid_t startVelk(const Sandbox& sb) {
  const std::vector<std::string> env = sb.environment();
  std::vector<char*> cenv;
  for (const auto& e : env) cenv.push_back(const_cast<char*>(e.c_str()));
  cenv.push_back(nullptr);
  const std::string bin = velkBinary();
  const std::string out = (sb.root / "bg.out").string();
  const std::string dir = sb.project.string();
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int in = ::open("/dev/null", O_RDONLY);
    const int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (in < 0 || fd < 0 || ::dup2(in, 0) < 0 || ::dup2(fd, 1) < 0 || ::dup2(fd, 2) < 0 || ::chdir(dir.c_str()) != 0)
      ::_exit(127);
    char* argv[] = {const_cast<char*>(bin.c_str()), nullptr};
    ::execve(argv[0], argv, cenv.data());
    ::_exit(127);
  }
  return pid;
}

TEST_F(Launcher, SignalsToVelkReachTheProvider) {
  sb.useSystem({"sleep"});
  yaml("provider: claude\ntools: []\n");
  // The provider notes its pid, then waits for a signal and answers it with its own status.
  sb.script("claude",
            "if [ \"$1\" = --version ]; then echo 'claude 2.0.0'; exit 0; fi\n"
            "trap 'echo TERM > \"$HOME/got\"; exit 7' TERM\n"
            "trap 'echo HUP > \"$HOME/got\"; exit 9' HUP\n"
            "echo $$ > \"$HOME/pid.tmp\"; mv \"$HOME/pid.tmp\" \"$HOME/pid\" 2>/dev/null || echo $$ > \"$HOME/pid\"\n"
            "while :; do sleep 1; done\n");
  sb.useSystem({"mv"});
  for (const auto& [sig, name, want] : {std::tuple{SIGTERM, "TERM", 7}, std::tuple{SIGHUP, "HUP", 9}}) {
    SCOPED_TRACE(name);
    fs::remove(sb.home / "pid");
    fs::remove(sb.home / "got");
    const pid_t pid = startVelk(sb);
    ASSERT_GT(pid, 0);
    // Waits for the provider to be ready (a generous bound only against a hang).
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    while (!fs::exists(sb.home / "pid") && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_TRUE(fs::exists(sb.home / "pid")) << readFile(sb.root / "bg.out");
    // The provider runs as velk's own process: nothing of velk is left to wait, or to outlive it.
    EXPECT_EQ(std::stol(readFile(sb.home / "pid")), static_cast<long>(pid));
    ::kill(pid, sig);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), want);
    EXPECT_EQ(readFile(sb.home / "got"), std::string(name) + "\n");
  }
}

TEST_F(Launcher, RuntimeErrorsPrintOneLineCommandLineMistakesKeepUsage) {
  // Runtime errors: the one line.
  yaml("provider: claude\ntools: []\n");
  EXPECT_EQ(sb.velk({"start", "nosuch"}).err,
            "Error: project \"nosuch\" not found — no projects registered. Run 'velk init --name nosuch' first\n");
  EXPECT_EQ(sb.velk({"remove", "jq"}).err, "Error: tool \"jq\" is not in velk.yaml (its tools list is empty)\n");
  const auto missing = sb.velk({"exec", "--", "nosuch"});
  EXPECT_EQ(missing.err, "Error: command \"nosuch\" not found in PATH\n");
  EXPECT_EQ(missing.status, 1);
  // Command-line mistakes: the error, then the usage text.
  const auto noName = sb.velk({"start"});
  EXPECT_TRUE(noName.err.starts_with("Error: accepts 1 arg(s), received 0\nUsage:\n  velk start <name> [flags]\n"));
  const auto noCommand = sb.velk({"exec"});
  EXPECT_TRUE(noCommand.err.starts_with(
      "Error: requires at least 1 arg(s), only received 0\nUsage:\n  velk exec [flags] -- <command> [args...]\n"))
      << noCommand.err;
  const auto badShell = sb.velk({"env", "--shell", "tcsh"});
  EXPECT_TRUE(badShell.err.starts_with("Error: invalid argument \"tcsh\" for \"--shell\" flag: must be one of bash, "
                                       "zsh, fish, powershell, json\nUsage:\n  velk env [flags]\n"))
      << badShell.err;
  EXPECT_EQ(badShell.status, 1);
}

// A project with its own tool in the shims, a legacy claude account (an API key) and a
// credential-profile claude account, in a directory whose name no shell takes as it is.
class ProjectEnvironment : public Launcher {
 protected:
  void SetUp() override {
    Launcher::SetUp();
    dir = sb.root / "it's a $dir \\ \"x\"";
    fs::create_directories(dir / "sub");
    yaml("provider: claude\nmode: isolated\naccount: keyed\ntools: []\n", dir);
    sb.script("mytool",
              "for a in \"$@\"; do printf '[%s]\\n' \"$a\"; done\n"
              "echo \"pwd=$PWD\"\n"
              "echo \"key=${ANTHROPIC_API_KEY-<unset>}\"\n"
              "echo \"config=${CLAUDE_CONFIG_DIR-<unset>}\"\n"
              "exit 5\n",
              dir / ".velk" / "shims");
    sb.markPlaced(dir);  // as if velk had installed it: only such shims are run
    fs::create_directories(sb.home / ".velk" / "accounts" / "profiled" / "claude");
    writeFile(sb.home / ".velk" / "accounts.json",
              "{\"keyed\": {\"provider\": \"claude\", \"api_key\": \"sk-ant-SECRET'\\\"$x\"},"
              " \"profiled\": {\"provider\": \"claude\"}}");
  }
  fs::path dir;
};

TEST_F(ProjectEnvironment, ExecRunsAProgramFromTheShimsWithTheAccountsVariables) {
  const auto r = sb.velk({"exec", "--", "mytool", "a b", "", "--x"}, dir / "sub");
  // Run where the user stands, as the provider is launched.
  EXPECT_EQ(r.out, bracketed({"a b", "", "--x"}) + "pwd=" + (dir / "sub").string() +
                       "\nkey=sk-ant-SECRET'\"$x\nconfig=<unset>\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 5);
  const auto profiled = sb.velk({"--account", "profiled", "exec", "--", "mytool"}, dir);
  EXPECT_EQ(profiled.out, "pwd=" + dir.string() + "\nkey=<unset>\nconfig=" +
                              (sb.home / ".velk" / "accounts" / "profiled" / "claude").string() + "\n");
  EXPECT_EQ(profiled.status, 5);
}

TEST_F(ProjectEnvironment, EnvGivesTheSameEnvironmentInBashZshAndFish) {
  sb.useSystem({"bash", "zsh", "fish", "env", "sort"});
  sb.env["CLAUDE_SECURESTORAGE_CONFIG_DIR"] = "/inherited/login";
  const std::string shown = "CLAUDE_SECURESTORAGE_CONFIG_DIR CLAUDE_CONFIG_DIR ANTHROPIC_API_KEY PATH";
  // Each shell evaluates velk's output, then the same external program prints the variables.
  const std::string print = "env | sort | while IFS= read -r line; do case \"$line\" in CLAUDE_*|ANTHROPIC_*|PATH=*) echo \"$line\";; esac; done";
  const struct {
    std::string shell;
    std::vector<std::string> argv;
  } shells[] = {
      {"bash", {"bash", "--norc", "--noprofile", "-c", "eval \"$(velk env)\" && bash --norc -c '" + print + "'"}},
      {"zsh", {"zsh", "-f", "-c", "eval \"$(velk env --shell zsh)\" && bash --norc -c '" + print + "'"}},
      {"fish", {"fish", "--no-config", "-c", "velk env --shell fish | source; and bash --norc -c '" + print + "'"}},
  };
  fs::create_symlink(velkBinary(), sb.bin / "velk");
  for (const bool secrets : {false, true}) {
    for (const auto& s : shells) {
      SCOPED_TRACE(s.shell + (secrets ? " --secrets" : ""));
      auto argv = s.argv;
      argv[0] = (sb.bin / argv[0]).string();
      if (secrets) {
        for (auto& a : argv) {
          if (const auto at = a.find("velk env"); at != std::string::npos) a.insert(at + 8, " --secrets");
        }
      }
      for (const std::string account : {"keyed", "profiled"}) {
        sb.env["VELK_ACCOUNT"] = account;
        const auto r = sb.run(argv, dir / "sub");
        ASSERT_EQ(r.status, 0) << r.err;
        const std::string shims = (dir / ".velk" / "shims").string();
        if (account == "keyed") {
          // A secret only with --secrets; without it, named on standard error. The inherited
          // login variable is removed for a legacy account too.
          EXPECT_EQ(r.out, (secrets ? "ANTHROPIC_API_KEY=sk-ant-SECRET'\"$x\n" : std::string()) +
                               "PATH=" + shims + ":" + sb.bin.string() + "\n");
          EXPECT_EQ(r.err, secrets ? "" : "warning: ANTHROPIC_API_KEY is a secret and was not printed; 'velk env --secrets' prints it\n");
        } else {
          // The login variable inherited is removed; the profile's is set.
          EXPECT_EQ(r.out, "CLAUDE_CONFIG_DIR=" + (sb.home / ".velk" / "accounts" / "profiled" / "claude").string() +
                               "\nPATH=" + shims + ":" + sb.bin.string() + "\n");
          EXPECT_EQ(r.err, "");
        }
      }
    }
  }
  sb.env.erase("VELK_ACCOUNT");
  // The same changes as one JSON document.
  const auto r = sb.velk({"env", "--shell", "json"}, dir);
  auto doc = json::parse(r.out);
  ASSERT_TRUE(doc) << r.out;
  EXPECT_EQ((*doc)["ok"], true);
  EXPECT_EQ((*doc)["set"]["PATH"], (dir / ".velk" / "shims").string() + ":" + sb.bin.string());
  EXPECT_FALSE((*doc)["set"].contains("ANTHROPIC_API_KEY"));
  EXPECT_EQ((*doc)["secrets_not_shown"], json::Value::array({"ANTHROPIC_API_KEY"}));
  // Evaluated again in a shell that has the changes already: PATH holds the shims once, first.
  const std::string shims = (dir / ".velk" / "shims").string();
  sb.path = shims + ":" + sb.bin.string() + ":" + shims + "::/x";
  const auto again = json::parse(sb.velk({"env", "--shell", "json"}, dir).out);
  ASSERT_TRUE(again);
  EXPECT_EQ((*again)["set"]["PATH"], shims + ":" + sb.bin.string() + "::/x");
}

TEST_F(Launcher, JsonErrorsAreOneDocumentOnStandardOutput) {
  const struct {
    std::string yaml;  // "" for no velk.yaml
    std::vector<std::string> words;
    std::string kind;
    std::string message;
    bool file;
    int line, column;  // 0: none
  } cases[] = {
      {"", {"check", "--json"}, "no_project", "velk.yaml not found (searched from " + sb.project.string() + " upward)", false, 0, 0},
      {"provider: claude\ntools: [\n", {"check", "--json"}, "project_file", "", true, 3, 1},
      {"provider: claude\nargs: a \"open\n", {"check", "--json"}, "project_file", "", true, 2, 7},
      {"tools: []\n", {"check", "--json"}, "project_file", "velk.yaml: 'provider' is required", true, 0, 0},
      {"provider: claude\ntools: []\n", {"check", "--json", "--bogus"}, "usage", "unknown flag: --bogus", false, 0, 0},
      {"provider: claude\ntools: []\n", {"env", "--shell", "json", "--account", "nobody"}, "error", "", false, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.yaml + " " + c.words.back());
    fs::remove(sb.project / "velk.yaml");
    if (!c.yaml.empty()) yaml(c.yaml);
    const auto r = sb.velk(c.words);
    auto doc = json::parse(r.out);
    ASSERT_TRUE(doc) << r.out;
    EXPECT_EQ((*doc)["schema_version"], 2);
    EXPECT_EQ((*doc)["ok"], false);
    const auto& err = (*doc)["error"];
    EXPECT_EQ(err["kind"], c.kind);
    if (!c.message.empty()) {
      EXPECT_EQ(err["message"], c.message);
    }
    EXPECT_EQ(err.contains("file"), c.file);
    if (c.file) {
      EXPECT_EQ(err["file"], (sb.project / "velk.yaml").string());
    }
    if (c.line != 0) {
      EXPECT_EQ(err["line"], c.line);
      EXPECT_EQ(err["column"], c.column);
    } else {
      EXPECT_FALSE(err.contains("line"));
    }
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(r.err.starts_with("Error: ")) << r.err;  // the text stays on standard error
  }
  // A state file that cannot be read names the file and the place.
  fs::create_directories(sb.home / ".velk");
  writeFile(sb.home / ".velk" / "accounts.json", "{\"a\": ");
  const auto r = sb.velk({"account", "list", "--json"});
  auto doc = json::parse(r.out);
  ASSERT_TRUE(doc) << r.out;
  EXPECT_EQ((*doc)["error"]["kind"], "error");
  EXPECT_EQ((*doc)["error"]["file"], (sb.home / ".velk" / "accounts.json").string());
  EXPECT_EQ(r.status, 1);
}

TEST_F(Launcher, RemoveKeepsCommentsAndLayout) {
  const struct {
    std::string before, tool, after;
  } cases[] = {
      {"# the assistant\nprovider: claude   # main\ntools:\n  # GitHub CLI\n  - name: gh\n    version: \">=2.0.0\"\n"
       "  # JSON\n  - name: jq   # pinned below\n    version: ^1.6.0\n  - name: rg\nextra: kept\n",
       "jq",
       "# the assistant\nprovider: claude   # main\ntools:\n  # GitHub CLI\n  - name: gh\n    version: \">=2.0.0\"\n"
       "  # JSON\n  - name: rg\nextra: kept\n"},
      {"provider: claude\ntools: # all of them\n- name: gh\n\n# after\n", "gh", "provider: claude\ntools: [] # all of them\n\n# after\n"},
      {"provider: claude\r\ntools:\r\n- name: a\r\n- name: b\r\n- name: a\r\n", "a", "provider: claude\r\ntools:\r\n- name: b\r\n- name: a\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.before);
    yaml(c.before);
    const auto r = sb.velk({"remove", c.tool});
    EXPECT_EQ(r.out, "Removed \"" + c.tool + "\"\nUpdated " + (sb.project / "velk.yaml").string() + "\n");
    EXPECT_EQ(r.err, c.before.find("extra:") != std::string::npos ? "warning: velk.yaml: unknown key \"extra\"\n" : "");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(readFile(sb.project / "velk.yaml"), c.after);
  }
  // A flow-style list cannot be edited in place: the rewrite says so.
  yaml("provider: claude\nargs: [--x, \"a b\"]\ntools: [{name: gh}, {name: jq}]\n");
  const auto r = sb.velk({"remove", "gh"});
  EXPECT_EQ(r.err, "warning: velk.yaml: not edited in place (the tools list is written in flow style); rewritten in full "
                   "without its comments, blank lines, key order or unknown keys\n");
  // The rewrite keeps args in the list form the file used.
  EXPECT_EQ(readFile(sb.project / "velk.yaml"), "provider: claude\nargs:\n- --x\n- a b\ntools:\n- name: jq\n");
}

TEST_F(Launcher, AddKeepsTheArgsForm) {
  yaml("provider: claude\nargs: [--model, \"a b\"]  # mine\ntools: []\n");
  ASSERT_EQ(sb.velk({"add", "jq", "--version", "^1.6.0"}).status, 0);
  EXPECT_EQ(readFile(sb.project / "velk.yaml"), "provider: claude\nargs: [--model, \"a b\"]  # mine\ntools:\n- name: jq\n  version: ^1.6.0\n");
}

TEST_F(Launcher, ProjectsAreListedAndUnregistered) {
  const fs::path there = sb.root / "there";
  fs::create_directories(there);
  fs::create_directories(sb.home / ".velk");
  writeFile(sb.home / ".velk" / "projects.json",
            "{\"gone\": \"" + (sb.root / "gone").string() + "\", \"web\": \"" + there.string() + "\"}");
  EXPECT_EQ(sb.velk({"projects"}).out,
            "gone  " + (sb.root / "gone").string() + "  (missing)\nweb   " + there.string() + "\n");
  auto doc = json::parse(sb.velk({"projects", "--json"}).out);
  ASSERT_TRUE(doc);
  EXPECT_EQ((*doc)["projects"][0]["exists"], false);
  EXPECT_EQ((*doc)["projects"][1]["name"], "web");
  const auto removed = sb.velk({"projects", "remove", "gone"});
  EXPECT_EQ(removed.out, "Unregistered project \"gone\" (its files are left as they are)\n");
  EXPECT_EQ(removed.status, 0);
  EXPECT_EQ(readFile(sb.home / ".velk" / "projects.json"), "{\n  \"web\": \"" + there.string() + "\"\n}");
  const auto again = sb.velk({"projects", "remove", "gone"});
  EXPECT_EQ(again.err, "Error: project \"gone\" not found. Registered projects: web\n");
  EXPECT_EQ(again.status, 1);
  EXPECT_EQ(sb.velk({"projects", "remove", "web"}).status, 0);
  EXPECT_EQ(sb.velk({"projects"}).out, "No projects registered. Register one with 'velk init --name NAME'.\n");
}

TEST_F(Launcher, StrictCheckFailsOnATypo) {
  yaml("provider: claude\ntool:\n  - name: jq\n");
  const auto lenient = sb.velk({"check"});
  EXPECT_EQ(lenient.status, 0);
  const auto strict = sb.velk({"check", "--strict"});
  EXPECT_EQ(strict.err, "warning: velk.yaml: unknown key \"tool\" (did you mean \"tools\"?)\n");
  EXPECT_EQ(strict.out, kHeading +
                            "  OK  provider: claude\n\nCheck failed under --strict: 1 warning above.\n");
  EXPECT_EQ(strict.status, 1);
  auto doc = json::parse(sb.velk({"check", "--strict", "--json"}).out);
  ASSERT_TRUE(doc);
  EXPECT_EQ((*doc)["ok"], false);
  EXPECT_EQ((*doc)["strict_warnings"], 1);
  // A clean file passes under --strict too.
  yaml("provider: claude\ntools: []\n");
  EXPECT_EQ(sb.velk({"check", "--strict"}).status, 0);
}

TEST_F(Launcher, CompletionKnowsTheNewCommands) {
  yaml("provider: claude\ntools:\n  - name: jq\n    version: ^1.6.0\n  - name: gh\n");
  fs::create_directories(sb.home / ".velk");
  writeFile(sb.home / ".velk" / "projects.json", "{\"web\": \"/p/web\"}");
  const struct {
    std::vector<std::string> words;
    std::string want;
  } cases[] = {
      {{"__complete", "rem"}, "remove\tRemove a tool from velk.yaml\n:4\n"},
      {{"__complete", "remove", ""}, "jq\t^1.6.0\ngh\n:4\n"},
      {{"__complete", "projects", "remove", ""}, "web\t/p/web\n:4\n"},
      {{"__complete", "env", "--shell", "f"}, "fish\n:4\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.words.back());
    EXPECT_EQ(sb.velk(c.words).out, c.want);
  }
}

}  // namespace
}  // namespace velk::test
