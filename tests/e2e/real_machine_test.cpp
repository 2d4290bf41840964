// What a real machine does to velk: packages that install a program of another name, apt
// packages the system does not carry, installs that end older than the constraint, constraints
// that are no constraints, and probes that must not start anything (tmux).

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "e2e/support/sandbox.h"
#include "e2e/support/texts.h"
#include "github_server.h"

namespace velk::test {
namespace {


class RealMachine : public ::testing::Test {
 protected:
  void SetUp() override {
    sb.env["SHELL"] = "/bin/bash";
    sb.env["NO_COLOR"] = "1";
    log = (sb.root / "managers.log").string();
    sb.script("claude", "exit 0\n");
    // apt-get that records its arguments and installs `program` printing `version`.
    sb.useSystem({"chmod", "cat"});
  }
  void recipes(const std::string& yaml) {
    gh.asset("recipes.yaml", yaml);
    sb.env["VELK_RECIPES_URL"] = gh.url() + "/download/recipes.yaml";
  }
  // An apt-get whose install of any package writes `program` (printing `answer` for --version)
  // into `dir`, and an apt-cache that knows only the packages in `known`.
  void apt(const std::string& program, const std::string& answer, const std::vector<std::string>& known,
           const fs::path& dir) {
    fs::create_directories(dir);
    sb.script("apt-get", "echo \"apt-get $*\" >> '" + log + "'\n"
                         "printf '#!/bin/sh\\necho \"" + answer + "\"\\n' > '" + (dir / program).string() + "'\n"
                         "chmod +x '" + (dir / program).string() + "'\n");
    std::string cases;
    for (const auto& k : known) cases += k + ") echo '" + k + ":'; echo '  Installed: (none)'; echo '  Candidate: 1.0-1';;\n";
    sb.script("apt-cache", "[ \"$1\" = policy ] || exit 1\ncase \"$2\" in\n" + cases + "*) ;;\nesac\n");
  }
  std::string managerLog() const { return fs::exists(log) ? readFile(log) : ""; }
  void project(const std::string& tools) { writeFile(sb.project / "velk.yaml", "provider: claude\ntools:\n" + tools); }

  FakeGithub gh;
  Sandbox sb;
  std::string log;
};

// Debian's fd-find installs fdfind: velk links ~/.local/bin/fd to it, the check finds the tool,
// and a later check finds it by either name.
TEST_F(RealMachine, PackageInstallingAnotherNameIsLinkedUnderTheToolsName) {
  const fs::path usrBin = sb.root / "usr-bin";
  sb.path = sb.bin.string() + ":" + usrBin.string() + ":" + (sb.home / ".local/bin").string();
  apt("fdfind", "fdfind 8.6.0", {"fd-find"}, usrBin);
  recipes("fd:\n  linux:\n    - apt: fd-find\n      program: fdfind\n");
  project("- name: fd\n  version: '>=8'\n");
  const auto r = sb.velk({"install", "--no-launch"});
  EXPECT_EQ(r.out, "  Installing fd via apt...\n  OK  fd installed\n  Linked " + (sb.home / ".local/bin/fd").string() +
                       " to " + (usrBin / "fdfind").string() + "\n" + kFinal +
                       "  OK  provider: claude\n  OK  fd v8.6.0 (>=8)\n\nAll checks passed!\n");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(managerLog(), "apt-get -o DPkg::Lock::Timeout=600 install -y fd-find\n");
  EXPECT_EQ(fs::read_symlink(sb.home / ".local/bin/fd"), usrBin / "fdfind");

  // Without the link, the check still finds the program by the name the package gave it.
  fs::remove(sb.home / ".local/bin/fd");
  const auto check = sb.velk({"check"});
  EXPECT_NE(check.out.find("  OK  fd v8.6.0 (>=8)\n"), std::string::npos) << check.out;
  EXPECT_EQ(check.status, 0);
}

// The final report tells each tool's truth, and "Check the errors above" only when there are.
TEST_F(RealMachine, FinalMessagesSayWhatHappenedToEachTool) {
  const fs::path usrBin = sb.root / "usr-bin";
  sb.path = sb.bin.string() + ":" + usrBin.string();
  apt("cmake", "cmake version 3.25.1", {"cmake"}, usrBin);
  recipes("cmake:\n  linux:\n    - apt: cmake\n"
          "eza:\n  linux:\n    - apt: eza\n"
          "bat:\n  linux:\n    - apt: bat\n");
  // bat's package is known but installs batcat, which the recipe does not say.
  {
    project("- name: cmake\n  version: '>=3.28'\n");
    const auto r = sb.velk({"install", "--no-launch"});
    EXPECT_EQ(r.out, "  Installing cmake via apt...\n  OK  cmake installed\n" + kFinal +
                         "  OK  provider: claude\n  FAIL  cmake — version 3.25.1, required >=3.28\n");
    EXPECT_EQ(r.err,
              "cmake: apt installed version 3.25.1, which does not meet >=3.28; apt offers nothing newer\n" +
                  kSomeFailed);
    EXPECT_EQ(r.status, 1);
  }
  {
    // eza: apt has no such package, so nothing is run for it.
    fs::remove(log);
    project("- name: eza\n  version: '>=0.10'\n");
    const auto r = sb.velk({"install", "--no-launch"});
    EXPECT_EQ(r.err,
              "Failed to install eza: no available package manager found for \"eza\" on linux (apt has no "
              "package eza)\n" +
                  kSomeFailed);
    EXPECT_EQ(managerLog(), "");
    EXPECT_EQ(r.status, 1);
  }
  {
    // A constraint that is none: refused by the install, shown as such by the check.
    project("- name: cmake\n  version: latest\n");
    const auto r = sb.velk({"install", "--no-launch"});
    EXPECT_EQ(r.out, kFinal + "  OK  provider: claude\n  FAIL  cmake — invalid version constraint \"latest\" (found "
                              "v3.25.1)\n");
    EXPECT_EQ(r.err, "Failed to install cmake: invalid version constraint \"latest\"\n" + kSomeFailed);
  }
}

TEST_F(RealMachine, AddRefusesConstraintsThatAreNone) {
  project("");
  for (const char* bad : {"latest", ">=3.20 <"}) {
    const auto r = sb.velk({"add", "cmake", "--version", bad});
    EXPECT_EQ(r.status, 1) << bad;
    EXPECT_NE(r.err.find(std::string("Error: invalid version constraint \"") + bad + "\""), std::string::npos)
        << r.err;
  }
  EXPECT_EQ(readFile(sb.project / "velk.yaml"), "provider: claude\ntools:\n");
}

// Real tmux: "-v" would start a server in verbose mode and leave tmux-*.log files where it ran.
// The catalogue asks it with -V alone; check, doctor and add leave the project as it was.
TEST_F(RealMachine, TmuxProbesLeaveNoFilesBehind) {
  if (!fs::exists("/usr/bin/tmux")) GTEST_SKIP() << "tmux is not installed";
  sb.useSystem({"tmux"});
  sb.env["TMUX_TMPDIR"] = (sb.root / "tmux-tmp").string();
  fs::create_directories(sb.root / "tmux-tmp");
  project("- name: tmux\n  version: '>=3'\n");
  const auto before = readFile(sb.project / "velk.yaml");
  const auto check = sb.velk({"check"});
  EXPECT_NE(check.out.find("  OK  tmux v"), std::string::npos) << check.out << check.err;
  sb.velk({"doctor"});
  const auto add = sb.velk({"add", "tmux"});
  EXPECT_EQ(add.status, 0) << add.err;
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(sb.project)) left.push_back(e.path().filename().string());
  EXPECT_EQ(left, std::vector<std::string>{"velk.yaml"});
}

}  // namespace
}  // namespace velk::test
