// velk doctor: what it explains about a project, what it counts as wrong, and that it only reads.

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "e2e/provider_fakes.h"
#include "platform/sha256.h"

namespace velk::test {
namespace {

using namespace fakes;

// Every entry below `root` with its type, mode and content: equal snapshots mean nothing was
// created, removed, changed or chmod-ed.
std::map<std::string, std::string> snapshot(const fs::path& root) {
  std::map<std::string, std::string> entries;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    const auto st = fs::symlink_status(e.path());
    std::string what = std::to_string(static_cast<int>(st.type())) + " " +
                       std::to_string(static_cast<unsigned>(st.permissions()));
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
            "        'gh -v' printed: gh version 2.40.1 (2023)\n"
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
  const fs::path cache = velkDir() / "cache" / (platform::sha256Hex(kURL) + ".yaml");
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

}  // namespace
}  // namespace velk::test
