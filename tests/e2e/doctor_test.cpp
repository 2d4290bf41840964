// velk doctor: what it explains about a project, what it counts as wrong, and that it only reads.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>
#include <map>
#include <string>

#include "e2e/provider_fakes.h"

namespace velk::test {
namespace {

using namespace fakes;

// Every entry below `root` with its type, mode, modification time and content: equal snapshots
// mean nothing was created, removed, changed, touched or chmod-ed.
std::map<std::string, std::string> snapshot(const fs::path& root) {
  std::map<std::string, std::string> entries;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    const auto st = fs::symlink_status(e.path());
    std::string what = std::to_string(static_cast<int>(st.type())) + " " +
                       std::to_string(static_cast<unsigned>(st.permissions()));
    if (!fs::is_symlink(st)) {
      // A file rewritten with the same text, or a directory where something was made and
      // removed again, shows in its time.
      what += " @" + std::to_string(fs::last_write_time(e.path()).time_since_epoch().count());
    }
    if (fs::is_symlink(st)) {
      what += " -> " + fs::read_symlink(e.path()).string();
    } else if (fs::is_regular_file(st)) {
      what += "\n" + readFile(e.path());
    }
    entries[e.path().string()] = what;
  }
  return entries;
}

class Doctor : public AccountWorld {
 protected:
  void SetUp() override {
    AccountWorld::SetUp();
    sb.env["SHELL"] = "/bin/bash";
    sb.env["VELK_RECIPES_URL"] = kURL;
    fs::create_directories(velkDir());
    fs::permissions(velkDir(), fs::perms(0700));
  }
  void privateAccounts(const std::string& json) const {
    accounts(json);
    fs::permissions(velkDir() / "accounts.json", fs::perms(0600));
  }
  // doctor run twice over: the tree of the sandbox must be the same before and after.
  Output doctor(const fs::path& cwd) const {
    const auto before = snapshot(sb.root);
    Output r = sb.velk({"doctor"}, cwd);
    EXPECT_EQ(snapshot(sb.root), before);
    return r;
  }
  std::string home() const { return sb.home.string(); }

  // Never contacted: doctor does not download.
  static constexpr const char* kURL = "http://127.0.0.1:9/recipes.yaml";
};

TEST_F(Doctor, ExplainsBindingProgramsAndMissingToolMethod) {
  privateAccounts(R"({"work": {"provider": "claude", "api_key": "SECRET-KEY"}})");
  const fs::path work = sb.root / "work";
  userConfig("# bindings for client work\n"
             "bindings:\n"
             "  - path: /elsewhere\n"
             "    account: other\n"
             "\n"
             "  - path: " + work.string() + "/**\n"
             "    account: work\n");
  project(work / "app", "provider: claude\ntools:\n- name: gh\n  version: '>=2'\n- name: jq\n- name: codex\n");
  sb.script("gh", "if [ \"$1\" = --version ]; then exit 3; fi\nprintf 'gh version 2.40.1 \\033[31m(2023)\\033[0m\\nmore\\n'\n");
  sb.script("jq", "echo 'jq-1.7'\n");
  sb.script("npm", "exit 0\n");

  const Output r = doctor(work / "app");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out,
            "Velk — doctor\n"
            "─────────────\n"
            "Project file: " + (work / "app/velk.yaml").string() + "\n"
            "\n"
            "Account: work — named by the binding for " + work.string() + "/** in " + home() +
            "/.velk/config.yaml, line 6\n"
            "  OK    claude (legacy)\n"
            "\n"
            "Recipes: remote file http://127.0.0.1:9/recipes.yaml\n"
            "        no cached copy: velk install downloads it, and uses the built-in catalogue if that fails\n"
            "  OK    the recipes load\n"
            "\n"
            "Programs (PATH searched):\n"
            "  OK    provider claude: " + (sb.bin / "claude").string() + "\n"
            "  OK    gh (>=2): " + (sb.bin / "gh").string() + "\n"
            "        'gh -V' printed: gh version 2.40.1 (2023)\n"
            "  OK    jq: " + (sb.bin / "jq").string() + "\n"
            "        'jq --version' printed: jq-1.7\n"
            "  FAIL  codex: not found on PATH\n"
            "        velk install would run: npm install -g @openai/codex\n"
            "\n"
            "Installs to ~/.local/bin:\n"
            "  OK    " + home() + "/.local/bin is not on the current PATH (it does not exist yet)\n"
            "        " + home() + "/.bashrc does not add it\n"
            "\n"
            "State files:\n"
            "  OK    " + home() + "/.velk: mode 0700\n"
            "  OK    " + home() + "/.velk/accounts.json: reads correctly\n"
            "  OK    " + home() + "/.velk/accounts.json: mode 0600\n"
            "  OK    " + home() + "/.velk/projects.json: not present\n"
            "  OK    " + home() + "/.velk/config.yaml: reads correctly\n"
            "  OK    " + home() + "/.velk/config.yaml: mode 0644\n"
            "\n"
            "1 problem found.\n");
  EXPECT_EQ(r.status, 1);
}

// Each source of the account is named, and a healthy setup exits 0.
TEST_F(Doctor, AccountSourcesAndNothingWrong) {
  privateAccounts(R"({"a": {"provider": "claude", "api_key": "SECRET-KEY"}, "b": {"provider": "claude", "api_key": "k"},
  "p": {"provider": "claude"}})");
  writeFile(profile("p", "claude") / "fake-login.json", kClaudeWithOrg);
  project(sb.project, "provider: claude\naccount: a\n");
  const fs::path bin = sb.home / ".local/bin";
  fs::create_directories(bin);
  sb.path = bin.string() + ":" + sb.bin.string();
  writeFile(sb.home / ".bashrc", "# added by velk\nexport PATH=\"$HOME/.local/bin:$PATH\"\n");
  const std::string file = (sb.project / "velk.yaml").string();

  struct Case {
    std::vector<std::string> args;
    std::optional<std::string> env;
    std::string line;
    std::string check = "claude (legacy)";
  } cases[] = {
      {{}, std::nullopt, "Account: a — named by \"account\" in " + file},
      {{}, "b", "Account: b — named by VELK_ACCOUNT"},
      {{"--account", "b"}, "a", "Account: b — named by the --account flag"},
      {{"--account", "p"}, std::nullopt, "Account: p — named by the --account flag", "ann@example.com (org-7)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    sb.env["VELK_ACCOUNT"] = c.env;
    std::vector<std::string> args = {"doctor"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const auto before = snapshot(sb.root);
    const Output r = sb.velk(args);
    EXPECT_EQ(snapshot(sb.root), before);
    EXPECT_NE(r.out.find("\n" + c.line + "\n  OK    " + c.check + "\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\n  OK    " + bin.string() + " is on the current PATH\n        " + home() +
                         "/.bashrc adds it\n"),
              std::string::npos)
        << r.out;
    EXPECT_TRUE(r.out.ends_with("\n\nNothing wrong found.\n")) << r.out;
    EXPECT_EQ(r.out.find("SECRET"), std::string::npos);
    EXPECT_EQ(r.status, 0);
  }
}

// Broken and too open state files, a cached recipe copy that does not load, ~/.local/bin that
// exists off PATH, and no project file: each is a FAIL, and none stops the rest of the report.
TEST_F(Doctor, ReportsBrokenStateFiles) {
  writeFile(velkDir() / "accounts.json", "{\"a\": {\"provider\": \"claude\", \"api_key\": \"SECRET-KEY\"");
  fs::permissions(velkDir() / "accounts.json", fs::perms(0644));
  writeFile(velkDir() / "projects.json", "{\"p\": \"/somewhere\"}");
  fs::permissions(velkDir() / "projects.json", fs::perms(0666));
  userConfig("bindings: [\n");
  const fs::path cache = recipeCacheFile(sb.home, kURL);
  fs::create_directories(cache.parent_path());
  writeFile(cache, "tool: [1\n");
  fs::create_directories(sb.home / ".local/bin");

  const Output r = doctor(sb.root);
  const std::string v = home() + "/.velk";
  EXPECT_EQ(r.out,
            "Velk — doctor\n"
            "─────────────\n"
            "  FAIL  project file: velk.yaml not found (searched from " + sb.root.string() + " upward)\n"
            "\n"
            "Recipes: remote file http://127.0.0.1:9/recipes.yaml\n"
            "        cached copy " + cache.string() + " (0 min old): velk install uses it as it is\n"
            "  FAIL  parsing external recipes: line 2, column 1: flow sequence without a closing bracket\n"
            "\n"
            "Installs to ~/.local/bin:\n"
            "  FAIL  " + home() + "/.local/bin is not on the current PATH\n"
            "        " + home() + "/.bashrc does not add it\n"
            "\n"
            "State files:\n"
            "  OK    " + v + ": mode 0700\n"
            "  FAIL  " + v + "/accounts.json: line 1, column 53: unexpected end of input (expected '}')\n"
            "  FAIL  " + v + "/accounts.json: mode 0644, wider than 0600\n"
            "  OK    " + v + "/projects.json: reads correctly\n"
            "  FAIL  " + v + "/projects.json: mode 0666, wider than 0755\n"
            "  FAIL  " + v + "/config.yaml: line 2, column 1: flow sequence without a closing bracket\n"
            "  OK    " + v + "/config.yaml: mode 0644\n"
            "\n"
            "7 problems found.\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "");
}

// What a program answered is shown as one clean line of bounded length, whatever it printed:
// escape sequences, NUL, DEL, invalid UTF-8, line and paragraph separators and bidirectional
// controls never reach the terminal; a silent answer, a probe that hangs and one that writes
// only to standard error are each told as they are. Names from velk.yaml are cleaned the same way.
TEST_F(Doctor, ProbeAnswersAreToldCleanly) {
  sb.useSystem({"sleep"});
  sb.env["VELK_TEST_VERSION_PROBE_TIMEOUT_MS"] = "300";
  const std::string longLine(250, 'x');
  const struct {
    std::string name, body, line;
  } cases[] = {
      {"ctl", R"(printf 'ctl \033[31m1.0\033[0m\000\177 \377 \033]52;c;eA==\007end\n')", "'ctl --version' printed: ctl 1.0 \xEF\xBF\xBD end"},
      {"sep", R"(printf 'sep 1.0\342\200\250second line\n')", "'sep --version' printed: sep 1.0"},
      {"para", R"(printf 'para\342\200\251 1.0\n')", "'para --version' printed: para"},
      {"bidi", R"(printf 'bi\342\200\256di\342\201\246 1.0\342\201\251\342\200\217\n')", "'bidi --version' printed: bidi 1.0"},
      {"quiet", "exit 0", "'quiet --version' answered but printed nothing"},
      {"blank", R"(printf '\n\033[0m \n')", "'blank --version' answered but printed nothing"},
      {"errout", "echo 'errout 2.0' >&2", "'errout --version' printed: errout 2.0"},
      {"hang", "exec sleep 60", "'hang --version' did not answer within 300 ms and was stopped"},
      {"fails", "echo nope; exit 2", "answered none of --version, -V"},
      {"long", "echo " + longLine, "'long --version' printed: " + longLine.substr(0, 200) + "\xE2\x80\xA6"},
  };
  std::string tools = "provider: claude\ntools:\n";
  std::string want;
  for (const auto& c : cases) {
    sb.script(c.name, c.body + "\n");
    tools += "- name: " + c.name + "\n";
    want += "  OK    " + c.name + ": " + (sb.bin / c.name).string() + "\n        " + c.line + "\n";
  }
  // A name with a bidirectional override and a line separator, as a cloned project could hold it.
  tools += "- name: \"odd\\u202Ename\\u2028x\"\n";
  want += "  FAIL  oddname x: not found on PATH\n";
  project(sb.project, tools);

  const Output r = doctor(sb.project);
  EXPECT_EQ(r.err, "");
  EXPECT_NE(r.out.find("\n  OK    provider claude: " + (sb.bin / "claude").string() + "\n" + want), std::string::npos)
      << r.out;
  for (const std::string never : {"\x1b", "\x7f", "\xe2\x80\xa8", "\xe2\x80\xa9", "\xe2\x80\xae", "\xe2\x81\xa6"}) {
    EXPECT_EQ(r.out.find(never), std::string::npos) << never;
  }
  EXPECT_EQ(r.out.find('\0'), std::string::npos);
  EXPECT_EQ(r.status, 1);
}

// Each broken or doubtful piece of the state is a line of its own, and the report goes on: a
// ~/.velk that is not a directory, keys config.yaml and velk.yaml ignore (likely typos that change
// which account runs), a binding without an account. A missing ~/.velk is fine and stays missing.
TEST_F(Doctor, StateProblemsAreEachNamed) {
  project(sb.project, "provider: claude\ntool: x\n");
  const std::string v = home() + "/.velk";
  const std::string typo = "  FAIL  velk.yaml: unknown key \"tool\" (did you mean \"tools\"?)\n";
  const struct {
    std::string what;
    std::function<void()> setUp;
    std::string state;
    int problems;
  } cases[] = {
      {"missing", [&] { fs::remove_all(velkDir()); }, "  OK    " + v + ": not present\n", 1},
      {"a file", [&] { fs::remove_all(velkDir()); writeFile(velkDir(), "x"); },
       "  FAIL  " + v + ": not a directory\n", 2},
      {"typos in config.yaml", [&] {
         fs::remove_all(velkDir());
         fs::create_directories(velkDir());
         fs::permissions(velkDir(), fs::perms(0700));
         userConfig("acct: a\nbindings:\n  - path: " + sb.project.string() + "\n    acount: a\n");
       },
       "  OK    " + v + ": mode 0700\n"
       "  OK    " + v + "/accounts.json: not present\n"
       "  OK    " + v + "/projects.json: not present\n"
       "  OK    " + v + "/config.yaml: reads correctly\n"
       "  FAIL  " + v + "/config.yaml: unknown key \"acct\"\n"
       "  FAIL  " + v + "/config.yaml: unknown key \"acount\" in a binding (did you mean \"account\"?)\n"
       "  FAIL  " + v + "/config.yaml: line 3: binding without \"account\" or \"accounts\"\n"
       "  OK    " + v + "/config.yaml: mode 0644\n",
       4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    c.setUp();
    const Output r = doctor(sb.project);
    EXPECT_NE(r.out.find("Project file: " + (sb.project / "velk.yaml").string() + "\n" + typo), std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("\nState files:\n" + c.state + "\n" + std::to_string(c.problems) + " problem"),
              std::string::npos)
        << r.out;
    EXPECT_EQ(r.status, 1);
  }
}

// A credential command that fails is named in the check's error; doctor shows the account line
// without it, since a command may spell its secret out.
TEST_F(Doctor, NeverShowsTheCredentialCommand) {
  sb.script("copilot", "exit 0\n");
  fs::create_directories(velkDir() / "accounts" / "cp" / "copilot");
  privateAccounts(R"({"cp": {"provider": "copilot", "command": "echo SECRET-TOKEN; exit 3"}})");
  project(sb.project, "provider: copilot\naccount: cp\n");
  const Output r = doctor(sb.project);
  EXPECT_NE(r.out.find("\n  FAIL  running credential command (not shown): exit status 3\n"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("SECRET"), std::string::npos) << r.out;
  EXPECT_EQ(r.err.find("SECRET"), std::string::npos) << r.err;
  EXPECT_EQ(r.status, 1);
}

// The shell's start-up file is read as outside input: one that is a FIFO (which would wait for a
// writer forever) or a directory is a FAIL line, and the report goes on to its end.
TEST_F(Doctor, StartupFileThatCannotBeReadIsALine) {
  project(sb.project, "provider: claude\n");
  const fs::path bashrc = sb.home / ".bashrc";
  const struct {
    std::string what;
    std::function<void()> make;
    std::string error;
  } cases[] = {
      {"fifo", [&] { ASSERT_EQ(::mkfifo(bashrc.c_str(), 0644), 0); }, "not a regular file"},
      {"directory", [&] { fs::create_directories(bashrc); }, "Is a directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(bashrc);
    c.make();
    const auto before = snapshot(sb.root);
    // A generous guard: without it a doctor that waits on the FIFO would hang the suite.
    const Output r = sb.run({"/usr/bin/timeout", "60", velkBinary(), "doctor"});
    EXPECT_EQ(snapshot(sb.root), before);
    EXPECT_NE(r.out.find("\n  OK    " + home() + "/.local/bin is not on the current PATH (it does not exist yet)\n"
                         "  FAIL  reading " + bashrc.string() + ": read " + bashrc.string() + ": " + c.error + "\n\n"
                         "State files:\n"),
              std::string::npos)
        << r.out;
    EXPECT_EQ(r.status, 1);
  }
}

}  // namespace
}  // namespace velk::test
