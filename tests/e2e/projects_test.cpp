// velk init, start and add, run as a user runs them.

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "e2e/support/sandbox.h"
#include "e2e/support/texts.h"
#include "process_watch.h"

namespace velk::test {
namespace {

// Runtime errors (an existing file, an unknown project, a file that cannot be written) are one
// "Error:" line: the usage text follows only mistakes in the command line.

const std::string kNextLine =
    "Next: add the tools this project needs to the tools list (or run 'velk add <tool>'), then "
    "run 'velk' to check them and launch the provider.\n";

std::string registryOf(const Sandbox& sb) { return readFile(sb.home / ".velk" / "projects.json"); }

void writeRegistry(const Sandbox& sb, const std::string& data) {
  fs::create_directories(sb.home / ".velk");
  writeFile(sb.home / ".velk" / "projects.json", data);
}


// Runs velk through the shell, which first applies `setup` (a umask, a limit) to itself.
Output velkAfter(const Sandbox& sb, const std::string& setup, const std::string& args) {
  return sb.run({"/bin/sh", "-c", setup + " && exec " + velkBinary() + " " + args});
}

// The names in `dir` that are temporary files of velk's atomic writes.
std::vector<std::string> tempFilesIn(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) {
    const std::string name = e.path().filename().string();
    if (name.find(".tmp-") != std::string::npos) names.push_back(name);
  }
  return names;
}

void expectOutput(const Output& got, const std::string& out, const std::string& err, int status) {
  EXPECT_EQ(got.out, out);
  EXPECT_EQ(got.err, err);
  EXPECT_EQ(got.status, status);
}

// ---------------------------------------------------------------------------------------------
// init

TEST(Init, WritesTheGeneratedProjectFile) {
  const struct {
    std::vector<std::string> args;
    std::string file, created;
  } cases[] = {
      {{"init"}, "provider: claude\ntools: []\n", "Created velk.yaml with provider: claude\n"},
      {{"init", "--isolated", "-p", "codex"}, "provider: codex\nmode: isolated\ntools: []\n",
       "Created velk.yaml with provider: codex (isolated mode)\n"},
      {{"init", "extra", "words", "-p", "opencode"}, "provider: opencode\ntools: []\n",
       "Created velk.yaml with provider: opencode\n"},
  };
  for (const auto& c : cases) {
    Sandbox sb;
    auto r = sb.velk(c.args);
    expectOutput(r, c.created + kNextLine, "", 0);
    EXPECT_EQ(readFile(sb.project / "velk.yaml"), c.file);
    struct stat st {};
    ASSERT_EQ(::stat((sb.project / "velk.yaml").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);
    EXPECT_FALSE(fs::exists(sb.home / ".velk" / "projects.json"));
  }
}

TEST(Init, SecondInitFailsAndLeavesTheFile) {
  Sandbox sb;
  writeFile(sb.project / "velk.yaml", "# mine\nprovider: codex\n");
  auto r = sb.velk({"init", "-p", "claude"});
  expectOutput(r, "", "Error: velk.yaml already exists\n", 1);
  EXPECT_EQ(readFile(sb.project / "velk.yaml"), "# mine\nprovider: codex\n");
}

// A new project file gets the mode the umask gives any new file.
TEST(Init, TheNewFileFollowsTheUmask) {
  for (const auto& [umask, mode] : {std::pair{"002", 0664}, {"077", 0600}, {"027", 0640}}) {
    Sandbox sb;
    auto r = velkAfter(sb, std::string("umask ") + umask, "init");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(modeOf(sb.project / "velk.yaml"), mode) << umask;
  }
}

// init killed while writing (here by the file-size limit's signal at the first byte written)
// leaves no project file, empty or partial: the next init and add work. Its temporary file,
// hidden and named with its pid, is removed by the next write of the project file, that pid
// being gone.
TEST(Init, AKilledInitLeavesNoProjectFile) {
  Sandbox sb;
  auto r = velkAfter(sb, "ulimit -f 0", "init");
  EXPECT_NE(r.status, 0);
  EXPECT_FALSE(fs::exists(fs::symlink_status(sb.project / "velk.yaml")));
  const auto leftovers = tempFilesIn(sb.project);
  ASSERT_EQ(leftovers.size(), 1u);
  EXPECT_TRUE(leftovers[0].starts_with(".velk.yaml.tmp-")) << leftovers[0];

  r = sb.velk({"init"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(readFile(sb.project / "velk.yaml"), "provider: claude\ntools: []\n");
  EXPECT_EQ(tempFilesIn(sb.project), std::vector<std::string>{});

  r = sb.velk({"add", "gh", "-v", ">=2.0.0"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(tempFilesIn(sb.project), std::vector<std::string>{});
  EXPECT_FALSE(fs::exists(sb.project / "velk.yaml.lock"));
}

// Something that appears at the name (here a dangling link) is never replaced.
TEST(Init, NeverReplacesWhatIsAtTheName) {
  Sandbox sb;
  fs::create_symlink("elsewhere.yaml", sb.project / "velk.yaml");
  auto r = sb.velk({"init"});
  expectOutput(r, "", "Error: velk.yaml already exists\n", 1);
  EXPECT_TRUE(fs::is_symlink(sb.project / "velk.yaml"));
  EXPECT_FALSE(fs::exists(sb.project / "elsewhere.yaml"));
  EXPECT_EQ(tempFilesIn(sb.project), std::vector<std::string>{});
}

TEST(Init, CreatesInTheCurrentDirectoryEvenBelowAnotherProject) {
  Sandbox sb;
  writeFile(sb.project / "velk.yaml", "provider: codex\n");
  fs::create_directories(sb.project / "sub");
  auto r = sb.velk({"init"}, sb.project / "sub");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(readFile(sb.project / "sub" / "velk.yaml"), "provider: claude\ntools: []\n");
}

TEST(Init, NameRegistersANewProject) {
  Sandbox sb;
  auto r = sb.velk({"init", "--name", "web"});
  expectOutput(r,
               "Created velk.yaml with provider: claude\n"
               "Registered project \"web\" — use 'velk start web' to jump here from anywhere.\n" +
                   kNextLine,
               "", 0);
  EXPECT_EQ(registryOf(sb), "{\n  \"web\": \"" + sb.project.string() + "\"\n}");
}

TEST(Init, NameRegistersAnExistingProjectWithoutTouchingIt) {
  Sandbox sb;
  writeFile(sb.project / "velk.yaml", "provider: codex # keep me\n");
  writeRegistry(sb, "{\"zed\": \"/z\", \"api\": \"/a\"}");
  auto r = sb.velk({"init", "-n", "web", "--isolated", "-p", "claude"});
  expectOutput(r,
               "Registered existing project \"web\" — use 'velk start web' to jump here from "
               "anywhere.\n",
               "", 0);
  EXPECT_EQ(readFile(sb.project / "velk.yaml"), "provider: codex # keep me\n");
  EXPECT_EQ(registryOf(sb), "{\n  \"api\": \"/a\",\n  \"web\": \"" + sb.project.string() +
                                "\",\n  \"zed\": \"/z\"\n}");
}

TEST(Init, CorruptRegistryIsReportedAndKept) {
  Sandbox sb;
  const fs::path registry = sb.home / ".velk" / "projects.json";
  const std::string corrupt = "{\"api\": \"/a\"";
  writeRegistry(sb, corrupt);

  auto r = sb.velk({"init", "--name", "web"});
  expectOutput(r, "Created velk.yaml with provider: claude\n",
               "Error: registering project: parsing " + registry.string() +
                   ": line 1, column 13: unexpected end of input (expected '}')\n",
               1);
  EXPECT_EQ(readFile(registry), corrupt);
  // The project file written before the registration failed stays.
  EXPECT_EQ(readFile(sb.project / "velk.yaml"), "provider: claude\ntools: []\n");
}

TEST(Init, ConcurrentRegistrationsAreAllKept) {
  Sandbox sb;
  constexpr int kRuns = 8;
  std::vector<Output> results(kRuns);
  std::vector<std::thread> threads;
  for (int i = 0; i < kRuns; ++i) {
    fs::create_directories(sb.root / ("p" + std::to_string(i)));
  }
  for (int i = 0; i < kRuns; ++i) {
    threads.emplace_back([&, i] {
      results[i] = sb.velkUntilNotBusy({"init", "--name", "p" + std::to_string(i)},
                                       sb.root / ("p" + std::to_string(i)));
    });
  }
  for (auto& t : threads) t.join();
  std::string want = "{\n";
  for (int i = 0; i < kRuns; ++i) {
    EXPECT_EQ(results[i].status, 0) << results[i].err;
    want += "  \"p" + std::to_string(i) + "\": \"" + (sb.root / ("p" + std::to_string(i))).string() +
            "\"" + (i + 1 < kRuns ? ",\n" : "\n");
  }
  EXPECT_EQ(registryOf(sb), want + "}");
  EXPECT_FALSE(fs::exists(sb.home / ".velk" / "projects.json.lock"));
}

// ---------------------------------------------------------------------------------------------
// start

TEST(Start, RunsTheFullCheckInTheRegisteredProject) {
  Sandbox sb;
  sb.script("claude",
            "if [ \"$1\" = --version ]; then echo '2.1.0 (Claude Code)'; exit 0; fi\n"
            "echo \"claude in $(pwd) with: $*\"\n");
  sb.script("glab", "echo 'glab version 1.36.0'\n");
  writeFile(sb.project / "velk.yaml",
                 "provider: claude\nargs: --fast  --quiet\ntools:\n- name: glab\n  version: "
                 "\">=1.30.0\"\n");
  ASSERT_EQ(sb.velk({"trust"}).status, 0);
  ASSERT_EQ(sb.velk({"init", "--name", "web"}).status, 0);

  fs::create_directories(sb.root / "elsewhere");
  auto r = sb.velk({"start", "web"}, sb.root / "elsewhere");
  expectOutput(r,
               kHeading +
               "  OK  provider: claude\n"
               "  OK  glab v1.36.0 (>=1.30.0)\n"
               "\n"
               "All checks passed! Launching provider...\n"
               "claude in " + sb.project.string() + " with: --fast --quiet\n",
               "", 0);
}

// A tool behind a version manager answers for the directory it is started in: `velk start` probes
// in the registered project, as plain `velk` run there does, not where velk was started.
TEST(Start, ProbesToolsInTheRegisteredProject) {
  Sandbox sb;
  sb.script("claude", "echo \"claude in $(pwd)\"\n");
  sb.script("pyx", "if [ -f .pyx-version ]; then read v < .pyx-version; echo \"pyx $v\"; else echo 'pyx 1.0.0'; fi\n");
  writeFile(sb.project / ".pyx-version", "3.12.1\n");
  writeFile(sb.project / "velk.yaml", "provider: claude\ntools:\n- name: pyx\n  version: '>=3'\n");
  ASSERT_EQ(sb.velk({"init", "--name", "web"}).status, 0);
  fs::create_directories(sb.root / "elsewhere");
  const std::string passed =
      kHeading +
      "  OK  provider: claude\n"
      "  OK  pyx v3.12.1 (>=3)\n"
      "\n"
      "All checks passed! Launching provider...\n"
      "claude in " + sb.project.string() + "\n";
  expectOutput(sb.velk({}), passed, "", 0);
  expectOutput(sb.velk({"start", "web"}, sb.root / "elsewhere"), passed, "", 0);
}

TEST(Start, FailingCheckInTheRegisteredProjectEndsWithStatusOne) {
  Sandbox sb;
  writeFile(sb.project / "velk.yaml", "provider: claude\ntools: []\n");
  ASSERT_EQ(sb.velk({"init", "--name", "web"}).status, 0);
  auto r = sb.velk({"start", "web"}, sb.root);
  expectOutput(r,
               kHeading +
               "  FAIL  provider: claude — not found\n"
               "\n"
               "Some items are missing or outdated. Run 'velk install' to fix.\n",
               "", 1);
}

// The --account flag reaches the check run in the registered project: it overrides the account
// of velk.yaml, which names no registered account at all.
TEST(Start, HonoursTheAccountFlag) {
  Sandbox sb;
  sb.script("claude",
            "if [ \"$1\" = --version ]; then echo '2.1.0 (Claude Code)'; exit 0; fi\n"
            "echo claude ran\n");
  ASSERT_EQ(sb.velk({"account", "add", "work", "-p", "claude", "--api-key", "sk-test"}).status, 0);
  ASSERT_EQ(sb.velk({"account", "add", "cx", "-p", "codex", "--codex-home", (sb.root / "cx").string()})
                .status,
            0);
  writeFile(sb.project / "velk.yaml", "provider: claude\naccount: nobody\ntools: []\n");
  ASSERT_EQ(sb.velk({"init", "--name", "web"}).status, 0);

  const struct {
    std::string account, line, end;
    int status;
  } cases[] = {
      {"work", "  OK  account: work — claude (legacy)\n",
       "\nAll checks passed! Launching provider...\nclaude ran\n", 0},
      {"cx",
       "  FAIL  account: cx — configured for provider \"codex\", but velk.yaml provider is "
       "\"claude\"\n",
       "\nSome items are missing or outdated. Run 'velk install' to fix.\n", 1},
  };
  for (const auto& c : cases) {
    auto r = sb.velk({"start", "web", "--account", c.account}, sb.root);
    expectOutput(r,
                 kHeading +
                 "  OK  provider: claude\n" +
                     c.line + c.end,
                 "", c.status);
  }
}

TEST(Start, UnknownNameListsWhatIsRegistered) {
  const struct {
    std::string registry;  // empty: no file
    std::string error;
  } cases[] = {
      {"", "project \"cli\" not found — no projects registered. Run 'velk init --name cli' first"},
      {"null", "project \"cli\" not found — no projects registered. Run 'velk init --name cli' first"},
      {"{\"web\": \"/w\", \"api\": \"/a\"}", "project \"cli\" not found. Registered projects: api, web"},
  };
  for (const auto& c : cases) {
    Sandbox sb;
    if (!c.registry.empty()) writeRegistry(sb, c.registry);
    auto r = sb.velk({"start", "cli"});
    expectOutput(r, "", "Error: " + c.error + "\n", 1);
  }
}

TEST(Start, DeletedProjectDirectory) {
  Sandbox sb;
  const fs::path gone = sb.root / "gone";
  fs::create_directories(gone);
  ASSERT_EQ(sb.velk({"init", "--name", "old"}, gone).status, 0);
  fs::remove_all(gone);
  auto r = sb.velk({"start", "old"});
  expectOutput(r, "",
               "Error: changing to project directory \"" + gone.string() + "\": chdir " +
                   gone.string() + ": No such file or directory\n",
               1);
}

// ---------------------------------------------------------------------------------------------
// add

TEST(Add, DetectsTheInstalledVersion) {
  Sandbox sb;
  sb.script("glab", "echo 'glab version 1.36.0 (2024-01-05)'\n");
  writeFile(sb.project / "velk.yaml", "provider: claude\ntools: []\n");
  auto r = sb.velk({"add", "glab"});
  expectOutput(r,
               "Added \"glab\" with version >=1.36.0\nUpdated " +
                   (sb.project / "velk.yaml").string() + "\n",
               "", 0);
  EXPECT_EQ(readFile(sb.project / "velk.yaml"),
            "provider: claude\ntools:\n- name: glab\n  version: \">=1.36.0\"\n");
}

// add asks a program as the check does: "--version", then "-V" only when that fails; the answer
// is read from both of its output streams.
TEST(Add, DetectionTriesVersionFlagThenCapitalVOnBothStreams) {
  const struct {
    std::string body;
    std::string constraint;  // empty: nothing detected
  } cases[] = {
      {"echo \"tool $1 1.2.3\"\n", ">=1.2.3"},
      // --version answers on standard error only.
      {"[ \"$1\" = --version ] && { echo 1.2.3 >&2; exit 0; }\nexit 1\n", ">=1.2.3"},
      // --version fails, -V answers.
      {"[ \"$1\" = --version ] && { echo 9.9.9; exit 2; }\n[ \"$1\" = -V ] && echo v3.4.5\n", ">=3.4.5"},
      // --version succeeds without a version: its answer stands, nothing else is asked.
      {"[ \"$1\" = --version ] && { echo 'no number here'; exit 0; }\necho 'v5.6.7-beta'\n", ""},
      // Neither "-v" nor "version" is ever tried.
      {"[ \"$1\" = -v ] && { echo 1.0.0; exit 0; }\nexit 1\n", ""},
      {"[ \"$1\" = version ] && { echo 1.0.0; exit 0; }\nexit 1\n", ""},
      // A two-part version glued to the name, as jq 1.6 prints it.
      {"echo jq-1.6\n", ">=1.6"},
      // Both runs fail.
      {"exit 3\n", ""},
  };
  for (const auto& c : cases) {
    Sandbox sb;
    sb.script("mytool", c.body);
    writeFile(sb.project / "velk.yaml", "provider: claude\n");
    auto r = sb.velk({"add", "mytool"});
    const std::string added =
        c.constraint.empty()
            ? "Added \"mytool\" (no version constraint — found in PATH, but no version in its "
              "output)\n"
            : "Added \"mytool\" with version " + c.constraint + "\n";
    expectOutput(r, added + "Updated " + (sb.project / "velk.yaml").string() + "\n", "", 0);
    EXPECT_EQ(readFile(sb.project / "velk.yaml"),
              "provider: claude\ntools:\n- name: mytool\n" +
                  (c.constraint.empty() ? "" : "  version: \"" + c.constraint + "\"\n"))
        << c.body;
  }
}

// A tool that hangs on "--version" is given up after the time limit (shortened through the test
// hook): "version" is not tried, the tool is added without a constraint, and nothing the probe
// started is left running.
TEST(Add, DetectionThatHangsIsBounded) {
  Sandbox sb;
  sb.useSystem({"sleep"});
  const auto calls = sb.root / "calls", pid = sb.root / "pid";
  sb.script("hang", "echo \"$1\" >> '" + calls.string() + "'\nsleep 300 &\necho $! > '" + pid.string() + "'\nwait\n");
  sb.env["VELK_TEST_VERSION_PROBE_TIMEOUT_MS"] = "500";
  writeFile(sb.project / "velk.yaml", "provider: claude\n");
  const auto r = sb.velk({"add", "hang"});
  // The wording of the "added without a constraint" line is not this test's concern.
  EXPECT_TRUE(r.out.starts_with("Added \"hang\" (no version constraint")) << r.out;
  EXPECT_TRUE(r.out.ends_with("\nUpdated " + (sb.project / "velk.yaml").string() + "\n")) << r.out;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(readFile(sb.project / "velk.yaml"), "provider: claude\ntools:\n- name: hang\n");
  EXPECT_EQ(readFile(calls), "--version\n");
  const pid_t left = readPid(pid);
  ASSERT_GT(left, 0);
  EXPECT_TRUE(endsSoon(left)) << "the hung probe's child outlived it";
}

// Every way `add` meets a tool already listed, or a tool it cannot find.
TEST(Add, ChangesOrKeepsTheListedConstraint) {
  const std::string before =
      "# comment\nprovider: claude\ntools:\n- name: gh\n  version: \">=2.0.0\"\n- name: jq\n";
  const std::string gh240 = "echo 'gh version 2.40.1 (2023-12-13)'\n";
  const struct {
    std::string what;
    std::string ghScript;  // empty: gh not on PATH
    std::vector<std::string> args;
    std::string out;  // "%F" stands for "Updated <path>\n"
    std::string after;  // empty: the file is left as it was
  } cases[] = {
      {"same version", gh240, {"add", "gh", "--version", ">=2.0.0"},
       "Tool \"gh\" is already in velk.yaml with the same version (>=2.0.0)\n", ""},
      {"update from detection", gh240, {"add", "gh"},
       "Updated \"gh\" version to >=2.40.1\n%F",
       "# comment\nprovider: claude\ntools:\n- name: gh\n  version: \">=2.40.1\"\n- name: jq\n"},
      {"update from flag", "", {"add", "-v", "^2.1.0", "gh"}, "Updated \"gh\" version to ^2.1.0\n%F",
       "# comment\nprovider: claude\ntools:\n- name: gh\n  version: ^2.1.0\n- name: jq\n"},
      {"explicit empty clears", gh240, {"add", "gh", "--version", ""},
       "Updated \"gh\" version to \n%F", "# comment\nprovider: claude\ntools:\n- name: gh\n- name: jq\n"},
      {"explicit empty with equals", gh240, {"add", "gh", "--version="},
       "Updated \"gh\" version to \n%F", "# comment\nprovider: claude\ntools:\n- name: gh\n- name: jq\n"},
      {"not detected keeps constraint", "", {"add", "gh"},
       "Warning: could not detect an installed version for \"gh\"; keeping existing constraint "
       "\">=2.0.0\" (pass --version \"\" to clear it)\n",
       ""},
      {"listed without constraint, nothing detected", "", {"add", "jq"},
       "Tool \"jq\" is already in velk.yaml with the same version ()\n", ""},
      {"letter case matters", "", {"add", "GH"},
       "Added \"GH\" (no version constraint — tool not found in PATH)\n%F",
       "# comment\nprovider: claude\ntools:\n- name: gh\n  version: \">=2.0.0\"\n- name: jq\n- name: GH\n"},
      {"explicit empty on a new tool", gh240, {"add", "rg", "--version", ""},
       "Added \"rg\" (no version constraint — tool not found in PATH)\n%F",
       "# comment\nprovider: claude\ntools:\n- name: gh\n  version: \">=2.0.0\"\n- name: jq\n- name: rg\n"},
  };
  for (const auto& c : cases) {
    Sandbox sb;
    if (!c.ghScript.empty()) sb.script("gh", c.ghScript);
    const fs::path file = sb.project / "velk.yaml";
    writeFile(file, before);
    auto r = sb.velk(c.args);
    std::string out = c.out;
    if (auto pos = out.find("%F"); pos != std::string::npos) {
      out.replace(pos, 2, "Updated " + file.string() + "\n");
    }
    EXPECT_EQ(r.out, out) << c.what;
    EXPECT_EQ(r.err, "") << c.what;
    EXPECT_EQ(r.status, 0) << c.what;
    EXPECT_EQ(readFile(file), c.after.empty() ? before : c.after) << c.what;
  }
}

// The change is edited into the file as its owner wrote it: comments, blank lines, key order,
// unknown keys, quoting and line breaks stay byte for byte, and the lines velk writes line up
// with the entries already there.
TEST(Add, EditsTheFileAsWritten) {
  const std::string commented =
      "# The assistant for this repository.\n"
      "provider: claude   # chosen by the team\n"
      "\n"
      "notes: kept as written\n"
      "tools:\n"
      "    # the list\n"
      "    - name: git      # version control\n"
      "      version: '>=2'  # old enough\n"
      "\n"
      "    - name: jq\n"
      "\n"
      "# after the list\n"
      "mode: ''\n";
  const struct {
    std::string what, before;
    std::vector<std::string> args;
    std::string after;
    std::string err = "";  // "": the warning about "notes" when the file has that key
  } cases[] = {
      {"new entry after the last, at its indentation", commented, {"add", "rg", "-v", "^14"},
       "# The assistant for this repository.\nprovider: claude   # chosen by the team\n\nnotes: kept as written\n"
       "tools:\n    # the list\n    - name: git      # version control\n      version: '>=2'  # old enough\n\n"
       "    - name: jq\n    - name: rg\n      version: ^14\n\n# after the list\nmode: ''\n"},
      {"changed constraint: only its value changes", commented, {"add", "git", "-v", ">=2.40"},
       "# The assistant for this repository.\nprovider: claude   # chosen by the team\n\nnotes: kept as written\n"
       "tools:\n    # the list\n    - name: git      # version control\n      version: \">=2.40\"  # old enough\n\n"
       "    - name: jq\n\n# after the list\nmode: ''\n"},
      {"constraint given to an entry without one", commented, {"add", "jq", "-v", "1.7"},
       "# The assistant for this repository.\nprovider: claude   # chosen by the team\n\nnotes: kept as written\n"
       "tools:\n    # the list\n    - name: git      # version control\n      version: '>=2'  # old enough\n\n"
       "    - name: jq\n      version: \"1.7\"\n\n# after the list\nmode: ''\n"},
      {"cleared constraint: its line goes", commented, {"add", "git", "--version", ""},
       "# The assistant for this repository.\nprovider: claude   # chosen by the team\n\nnotes: kept as written\n"
       "tools:\n    # the list\n    - name: git      # version control\n\n"
       "    - name: jq\n\n# after the list\nmode: ''\n"},
      {"tools before provider, wide dash", "tools:\n-   name: a\n    version: 1.0.0\nprovider: claude\n",
       {"add", "b", "-v", "2.0.0"},
       "tools:\n-   name: a\n    version: 1.0.0\n-   name: b\n    version: 2.0.0\nprovider: claude\n"},
      {"the empty list velk init writes, with a comment", "provider: claude\ntools: []  # none yet\n",
       {"add", "a", "-v", "1.0.0"}, "provider: claude\ntools:  # none yet\n- name: a\n  version: 1.0.0\n"},
      {"an empty tools key", "provider: claude\ntools:\n# later\n", {"add", "a"},
       "provider: claude\ntools:\n- name: a\n# later\n"},
      {"no tools key, no final line break", "# mine\nprovider: claude", {"add", "a"},
       "# mine\nprovider: claude\ntools:\n- name: a\n"},
      {"a null constraint", "provider: claude\ntools:\n- name: a\n  version:   # unset\n", {"add", "a", "-v", "3"},
       "provider: claude\ntools:\n- name: a\n  version: \"3\"   # unset\n"},
      {"line breaks of CR LF", "# c\r\nprovider: claude\r\n\r\ntools:\r\n  - name: a\r\n    version: \"1\"\r\n",
       {"add", "b", "-v", "2"},
       "# c\r\nprovider: claude\r\n\r\ntools:\r\n  - name: a\r\n    version: \"1\"\r\n  - name: b\r\n    version: \"2\"\r\n"},
      {"CR LF, changed constraint", "provider: claude\r\ntools:\r\n- name: a # x\r\n  version: \"1\"\r\n",
       {"add", "a", "-v", "2"}, "provider: claude\r\ntools:\r\n- name: a # x\r\n  version: \"2\"\r\n"},
      {"a null written out", "provider: claude\ntools: ~  # none\n", {"add", "a"},
       "provider: claude\ntools: # none\n- name: a\n"},
      {"the end of the document stays last", "# c\nprovider: claude\ntools:\n- name: a\n...\n", {"add", "b", "-v", "2"},
       "# c\nprovider: claude\ntools:\n- name: a\n- name: b\n  version: \"2\"\n...\n"},
      {"a later document is kept", "# c\nprovider: claude\ntools:\n- name: a\n---\nother: document\n",
       {"add", "b", "-v", "2"}, "# c\nprovider: claude\ntools:\n- name: a\n- name: b\n  version: \"2\"\n---\nother: document\n"},
      {"a version over several lines", "# c\nprovider: claude\ntools:\n- name: a\n- name: b\n  version: >-\n    1\n",
       {"add", "b", "-v", "2"}, "# c\nprovider: claude\ntools:\n- name: a\n- name: b\n  version: \"2\"\n"},
      // The lines after the block scalar that ends the list look like a comment and a blank line
      // but are its text; the entry goes after them.
      {"a block scalar at the end of the list", "provider: claude\ntools:\n- name: a\n  notes: |\n    x\n\n    # y\n",
       {"add", "b"}, "provider: claude\ntools:\n- name: a\n  notes: |\n    x\n\n    # y\n- name: b\n",
       "warning: velk.yaml: unknown key \"notes\" in a tools entry\n"},
      {"a new entry after one in flow style", "provider: claude\ntools:\n  - {name: a}  # flow\n", {"add", "b", "-v", "2"},
       "provider: claude\ntools:\n  - {name: a}  # flow\n  - name: b\n    version: \"2\"\n"},
      {"a cleared constraint beside the dash", "provider: claude\ntools:\n- version: '1'\n  name: a\n",
       {"add", "a", "--version="}, "provider: claude\ntools:\n- name: a\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Sandbox sb;
    const fs::path file = sb.project / "velk.yaml";
    writeFile(file, c.before);
    const auto r = sb.velk(c.args);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, !c.err.empty()                          ? c.err
                     : c.before.find("notes:") == std::string::npos ? ""
                                                                    : "warning: velk.yaml: unknown key \"notes\"\n");
    EXPECT_TRUE(r.out.ends_with("Updated " + file.string() + "\n")) << r.out;
    EXPECT_EQ(readFile(file), c.after);
  }
}

// A file whose form an edit cannot follow safely is rewritten whole, as velk writes a new one,
// and velk says so and why on standard error.
TEST(Add, RewritesWhatItCannotEditAndSaysWhy) {
  const struct {
    std::string before, reason;
    std::string after = "provider: claude\ntools:\n- name: a\n- name: b\n  version: \"2\"\n";
  } cases[] = {
      {"# c\nprovider: claude\ntools: [{name: a}]\n", "the tools list is written in flow style"},
      {"# c\nprovider: claude\ntools:\n- name: a\n- {name: b}\n", "a tools entry is written in flow style"},
      {"# c\n{provider: claude, tools: [{name: a}]}\n", "the top-level mapping is written in flow style"},
      {"# c\nprovider: &p claude\ntools:\n- name: a\n- name: b\n  version: *p\n", "the file uses anchors or aliases"},
      {"# c\nprovider: !!str claude\ntools:\n- name: a\n", "the file uses tags"},
      // A later document is no obstacle, and is kept even by the rewrite.
      {"# c\nprovider: !!str claude\ntools:\n- name: a\n---\nother: document\n", "the file uses tags",
       "provider: claude\ntools:\n- name: a\n- name: b\n  version: \"2\"\n---\nother: document\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.before);
    Sandbox sb;
    const fs::path file = sb.project / "velk.yaml";
    writeFile(file, c.before);
    const auto r = sb.velk({"add", "b", "-v", "2"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "warning: velk.yaml: not edited in place (" + c.reason +
                         "); rewritten in full without its comments, blank lines, key order or unknown keys\n");
    EXPECT_EQ(readFile(file), c.after);
  }
}

// A read-only velk.yaml is refused, even where the permission bits do not bind (root): the
// rename of the atomic write would replace it regardless.
TEST(Add, LeavesAReadOnlyFileAlone) {
  Sandbox sb;
  const fs::path file = sb.project / "velk.yaml";
  const std::string before = "provider: claude # mine\n";
  writeFile(file, before);
  ::chmod(file.c_str(), 0444);
  expectOutput(sb.velk({"add", "jq", "-v", "1"}), "Added \"jq\" with version 1\n",
               "Error: writing " + file.string() + ": the file is read-only\n", 1);
  EXPECT_EQ(readFile(file), before);
  EXPECT_EQ(modeOf(file), 0444);
  EXPECT_EQ(tempFilesIn(sb.project), std::vector<std::string>{});
}

TEST(Add, IsolatedProjectDetectsThroughItsShims) {
  Sandbox sb;
  writeFile(sb.project / "velk.yaml", "provider: claude\nmode: isolated\ntools: []\n");
  // The shim calls into the store relative to itself, as installed shims do; the tool is
  // nowhere on PATH.
  sb.script("lint", "echo \"lint 0.8.2\"\n", sb.project / ".velk" / "store" / "lint" / "0.8.2" / "bin");
  sb.script("lint", "exec \"${0%/*}/../store/lint/0.8.2/bin/lint\" \"$@\"\n",
            sb.project / ".velk" / "shims");
  sb.markPlaced();
  auto r = sb.velk({"add", "lint"});
  EXPECT_EQ(r.out, "Added \"lint\" with version >=0.8.2\nUpdated " +
                       (sb.project / "velk.yaml").string() + "\n");
  EXPECT_EQ(r.status, 0) << r.err;

  // Without isolation the shim directory is not searched.
  writeFile(sb.project / "velk.yaml", "provider: claude\nmode: Isolated\n");
  r = sb.velk({"add", "lint"});
  EXPECT_EQ(r.out, "Added \"lint\" (no version constraint — tool not found in PATH)\nUpdated " +
                       (sb.project / "velk.yaml").string() + "\n");
}

TEST(Add, FromASubdirectoryUpdatesTheFileAbove) {
  Sandbox sb;
  writeFile(sb.project / "velk.yaml",
                 "provider: codex\naccount: work\nargs: --model o3\nmode: isolated\nextra: kept\n"
                 "tools:\n  - name: node\n    version: '>=20'\n");
  fs::create_directories(sb.project / "src" / "deep");
  auto r = sb.velk({"add", "yq", "-v", "1.2"}, sb.project / "src" / "deep");
  expectOutput(r, "Added \"yq\" with version 1.2\nUpdated " + (sb.project / "velk.yaml").string() +
                      "\n",
               "warning: velk.yaml: unknown key \"extra\"\n", 0);
  EXPECT_EQ(readFile(sb.project / "velk.yaml"),
            "provider: codex\naccount: work\nargs: --model o3\nmode: isolated\nextra: kept\n"
            "tools:\n  - name: node\n    version: '>=20'\n  - name: yq\n    version: \"1.2\"\n");
  EXPECT_FALSE(fs::exists(sb.project / "src" / "deep" / "velk.yaml"));
}

TEST(Add, WritesThroughASymbolicLinkAndLeavesNoTemporaryFile) {
  Sandbox sb;
  // A file kept elsewhere in the project: written at its target, the link kept.
  fs::create_directories(sb.project / "shared");
  writeFile(sb.project / "shared" / "velk.yaml", "provider: claude\n");
  ::chmod((sb.project / "shared" / "velk.yaml").c_str(), 0600);
  fs::create_symlink("shared/velk.yaml", sb.project / "velk.yaml");
  auto r = sb.velk({"add", "foo"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(fs::is_symlink(sb.project / "velk.yaml"));
  EXPECT_EQ(readFile(sb.project / "shared" / "velk.yaml"), "provider: claude\ntools:\n- name: foo\n");
  // The target keeps its own mode.
  EXPECT_EQ(modeOf(sb.project / "shared" / "velk.yaml"), 0600);
  for (const auto& dir : {sb.project, sb.project / "shared"}) {
    for (const auto& e : fs::directory_iterator(dir)) {
      EXPECT_EQ(e.path().filename().string().find(".tmp-"), std::string::npos) << e.path();
    }
  }

  // A link out of the project (another checkout's file, or one a clone planted) is not written.
  const fs::path other = sb.root / "other";
  writeFile(sb.root / "elsewhere" / "velk.yaml", "provider: claude\n");
  fs::create_directories(other);
  fs::create_symlink("../elsewhere/velk.yaml", other / "velk.yaml");
  r = sb.velk({"add", "foo"}, other);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(readFile(sb.root / "elsewhere" / "velk.yaml"), "provider: claude\n");
}

// The file keeps the mode its owner gave it, narrower or wider than the umask would give.
TEST(Add, KeepsTheProjectFilesMode) {
  for (const int mode : {0600, 0640, 0664}) {
    Sandbox sb;
    writeFile(sb.project / "velk.yaml", "provider: claude\n");
    ::chmod((sb.project / "velk.yaml").c_str(), mode);
    auto r = velkAfter(sb, "umask 077", "add foo");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(readFile(sb.project / "velk.yaml"), "provider: claude\ntools:\n- name: foo\n");
    EXPECT_EQ(modeOf(sb.project / "velk.yaml"), mode);
  }
}

// Concurrent adds on one project each read the file under a lock, so every tool is kept.
TEST(Add, ConcurrentAddsAreAllKept) {
  Sandbox sb;
  writeFile(sb.project / "velk.yaml", "provider: claude\ntools: []\n");
  constexpr int kRuns = 32;
  std::vector<Output> results(kRuns);
  std::vector<std::thread> threads;
  for (int i = 0; i < kRuns; ++i) {
    threads.emplace_back([&, i] { results[i] = sb.velkUntilNotBusy({"add", "tool" + std::to_string(i)}); });
  }
  for (auto& t : threads) t.join();
  const std::string file = readFile(sb.project / "velk.yaml");
  for (int i = 0; i < kRuns; ++i) {
    EXPECT_EQ(results[i].status, 0) << results[i].err;
    EXPECT_NE(file.find("- name: tool" + std::to_string(i) + "\n"), std::string::npos)
        << "tool" << i << " lost:\n" << file;
  }
  EXPECT_EQ(std::count(file.begin(), file.end(), '\n'), 2 + kRuns) << file;
  EXPECT_FALSE(fs::exists(sb.project / "velk.yaml.lock"));
  EXPECT_EQ(tempFilesIn(sb.project), std::vector<std::string>{});
}

TEST(Add, ReportsAMissingOrInvalidProjectFile) {
  const struct {
    std::string file;  // empty: no velk.yaml
    std::string error;  // "%P" stands for the project directory
  } cases[] = {
      {"", "velk.yaml not found — run 'velk init' first: velk.yaml not found (searched from %P "
           "upward)"},
      {"tools: []\n", "parsing config: velk.yaml: 'provider' is required"},
  };
  for (const auto& c : cases) {
    Sandbox sb;
    if (!c.file.empty()) writeFile(sb.project / "velk.yaml", c.file);
    auto r = sb.velk({"add", "gh", "-v", ">=1.0.0"});
    std::string error = c.error;
    if (auto pos = error.find("%P"); pos != std::string::npos) error.replace(pos, 2, sb.project.string());
    expectOutput(r, "", "Error: " + error + "\n", 1);
    if (!c.file.empty()) {
      EXPECT_EQ(readFile(sb.project / "velk.yaml"), c.file);
    }
  }
}

// A project file that is not well-formed YAML is refused whole, by the check and by `add`, and
// `add` leaves it byte for byte: a reader that took a quoted text left open as running to the
// end of the file would have written back a list without the entries after it.
TEST(Add, MalformedProjectFileIsRefusedAndLeftAlone) {
  const struct {
    std::string file, error;
  } cases[] = {
      {"provider: claude\ntools:\n- name: gh\n  version: \">=2.0.0\n- name: jq\n- name: rg\n",
       "line 4, column 12: wrongly indented double-quoted scalar"},
      {"provider: \"claude\ntools:\n- name: jq\n", "line 1, column 11: wrongly indented double-quoted scalar"},
      {"provider: claude\nargs: \"--model opus\n", "line 2, column 8: double-quoted scalar without closing quote"},
      {"provider: claude\ntools:\n- name: jq\n  version: '>=1.6\n",
       "line 4, column 13: single-quoted scalar without closing quote"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    Sandbox sb;
    sb.script("claude", "echo launched\n");
    sb.script("fd", "echo 'fd 9.0.0'\n");
    writeFile(sb.project / "velk.yaml", c.file);
    expectOutput(sb.velk({}), "", "Error: parsing velk.yaml: " + c.error + "\n" + kTip, 1);
    expectOutput(sb.velk({"add", "fd"}), "",
                 "Error: parsing config: parsing velk.yaml: " + c.error + "\n", 1);
    EXPECT_EQ(readFile(sb.project / "velk.yaml"), c.file);
  }
}

// Names and constraints that a YAML 1.1 or 1.2 reader would take for a number, a time or a merge
// key are written quoted, so that any reader of the file sees the same text.
TEST(Add, WritesTypedLookingValuesQuoted) {
  Sandbox sb;
  writeFile(sb.project / "velk.yaml", "provider: claude\ntools: []\n");
  ASSERT_EQ(sb.velk({"add", "10:3", "-v", "1.0"}).status, 0);
  ASSERT_EQ(sb.velk({"add", "<<", "-v", "10"}).status, 0);
  ASSERT_EQ(sb.velk({"add", "190:20:30", "-v", "1.2.3"}).status, 0);
  // Values YAML would read as numbers but no version constraint can be are refused, the file
  // left as it was.
  for (const char* bad : {"1e3", "24:00"}) EXPECT_EQ(sb.velk({"add", "x", "-v", bad}).status, 1) << bad;
  EXPECT_EQ(readFile(sb.project / "velk.yaml"),
            "provider: claude\ntools:\n- name: \"10:3\"\n  version: \"1.0\"\n- name: \"<<\"\n  version: \"10\"\n"
            "- name: \"190:20:30\"\n  version: 1.2.3\n");
}

TEST(Add, UnreadableProjectFile) {
  Sandbox sb;
  fs::create_directories(sb.project / "velk.yaml");
  auto r = sb.velk({"add", "gh"});
  const std::string p = (sb.project / "velk.yaml").string();
  expectOutput(r, "", "Error: reading " + p + ": read " + p + ": Is a directory\n", 1);
}

}  // namespace
}  // namespace velk::test
