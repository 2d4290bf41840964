// The install round of `velk install` as a user sees it: recipes served from 127.0.0.1 (and
// cached in ~/.velk/cache), prerequisites, vendor scripts through bash, package managers that
// fail, and apt started through sudo unless velk runs as root.

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <string>

#include "e2e/support/sandbox.h"
#include "e2e/support/texts.h"
#include "github_server.h"

namespace velk::test {
namespace {


class InstallRecipes : public ::testing::Test {
 protected:
  void SetUp() override {
    sb.useSystem({"bash", "sh"});
    sb.script("claude", "[ \"$1\" = --version ] && { echo '2.0.1 (Claude Code)'; exit 0; }\necho launched\n");
    log = sb.root / "calls.log";
  }

  // A package manager that logs its call and, unless it fails, puts a program named after its
  // last argument on PATH (the sandbox's bin directory), printing version 1.0.0.
  void manager(const std::string& name, int status = 0) {
    sb.script(name, "echo \"" + name + " $*\" >> '" + log.string() + "'\n"
                    "[ " + std::to_string(status) + " -eq 0 ] || exit " + std::to_string(status) + "\n"
                    "for last; do :; done\n"
                    "printf '#!/bin/sh\\necho \"%s 1.0.0\"\\n' \"$last\" > '" + sb.bin.string() + "'/\"$last\"\n"
                    "/bin/chmod +x '" + sb.bin.string() + "'/\"$last\"\n");
  }

  void serveRecipes(const std::string& yaml) {
    gh.asset("recipes.yaml", yaml);
    url = gh.url() + "/download/recipes.yaml";
    sb.env["VELK_RECIPES_URL"] = url;
  }
  void project(const std::string& tools) {
    writeFile(sb.project / "velk.yaml", "provider: claude\ntools:\n" + tools);
  }
  int recipeRequests() const {
    const auto r = gh.requests();
    return static_cast<int>(std::count(r.begin(), r.end(), "/download/recipes.yaml"));
  }
  std::string calls() const { return fs::exists(log) ? readFile(log) : ""; }

  FakeGithub gh;
  Sandbox sb;
  fs::path log;
  std::string url;
};

TEST_F(InstallRecipes, PrerequisiteThenVendorScriptThroughBash) {
  // The fake curl hands out a script that installs `t`; the recipe pipes it into sh.
  sb.script("curl", "echo \"curl $*\" >> '" + log.string() + "'\n"
                    "echo \"printf '#!/bin/sh\\\\necho t 3.1.4\\\\n' > '" + sb.bin.string() + "/t'\"\n"
                    "echo \"/bin/chmod +x '" + sb.bin.string() + "/t'\"\n");
  manager("npm");
  serveRecipes(
      "t:\n  requires: [helper, absent-without-recipe]\n  linux:\n    - curl: 'http://127.0.0.1:9/t.sh | sh'\n"
      "helper:\n  linux:\n    - brew: helper\n    - npm: helper\n");
  project("- name: t\n  version: '>=3'\n");
  const auto r = sb.velk({"install"});
  EXPECT_EQ(r.out,
            "  Prerequisite helper not found, installing...\n"
            "  Installing helper via npm...\n"
            "  OK  helper installed\n"
            "  Installing t via curl...\n"
            "  OK  t installed\n" +
                kFinal + "  OK  provider: claude\n  OK  t v3.1.4 (>=3)\n" + kLaunch + "launched\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(calls(), "npm prefix -g\nnpm install -g helper\ncurl -fsSL http://127.0.0.1:9/t.sh\n");
}

// The download fails (curl exits 22 on an HTTP error) and sh, reading an empty script, succeeds:
// the line as a whole failed, so the install did.
TEST_F(InstallRecipes, FailingDownloadInAVendorScriptFailsTheInstall) {
  sb.script("curl", "echo \"curl $*\" >> '" + log.string() + "'\n"
                    "echo 'curl: (22) The requested URL returned error: 404' >&2\nexit 22\n");
  serveRecipes("rustup:\n  linux:\n    - curl: 'http://127.0.0.1:9/rustup.sh | sh -s -- -y'\n");
  project("- name: rustup\n");
  const auto r = sb.velk({"install"});
  EXPECT_EQ(r.out, "  Installing rustup via curl...\n" + kFinal + "  OK  provider: claude\n  FAIL  rustup — not found\n");
  EXPECT_EQ(r.err,
            "curl: (22) The requested URL returned error: 404\n"
            "Failed to install rustup: installing rustup via curl: exit status 22\n" +
                kSomeFailed);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(calls(), "curl -fsSL http://127.0.0.1:9/rustup.sh\n");
}

TEST_F(InstallRecipes, FailuresAreReportedPerTool) {
  manager("npm", 2);
  manager("pipx");
  serveRecipes(
      "loop:\n  requires: [loop]\n  linux:\n    - pipx: loop\n"
      "broken:\n  linux:\n    - npm: broken\n    - pipx: broken\n"
      "fine:\n  linux:\n    - pipx: fine\n"
      "nomanager:\n  linux:\n    - brew: nomanager\n");
  project("- name: loop\n- name: broken\n- name: nomanager\n- name: fine\n");
  const auto r = sb.velk({"install"});
  EXPECT_EQ(r.out,
            "  Prerequisite loop not found, installing...\n"
            "  Installing broken via npm...\n"
            "  Installing fine via pipx...\n"
            "  OK  fine installed\n" +
                kFinal +
                "  OK  provider: claude\n  FAIL  loop — not found\n  FAIL  broken — not found\n"
                "  FAIL  nomanager — not found\n  OK  fine\n");
  EXPECT_EQ(r.err,
            "Failed to install loop: installing prerequisite loop: circular dependency: loop\n"
            "Failed to install broken: installing broken via npm: exit status 2\n"
            "Failed to install nomanager: no available package manager found for \"nomanager\" on linux\n" +
                kSomeFailed);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(calls(), "npm prefix -g\nnpm install -g broken\npipx install fine\n");
}

TEST_F(InstallRecipes, AptThroughSudoUnlessRoot) {
  manager("apt-get");
  manager("sudo");  // logs "sudo apt-get ... install -y jq" and, being a fake, installs "jq" itself
  serveRecipes("jq:\n  linux:\n    - apt: jq\n    - dnf: jq\n");
  project("- name: jq\n");
  const auto r = sb.velk({"install"});
  const bool root = ::geteuid() == 0;
  EXPECT_EQ(r.out, std::string("  Installing jq via apt...\n") + (root ? "" : "  (using sudo for apt)\n") +
                       "  OK  jq installed\n" + kFinal + "  OK  provider: claude\n  OK  jq\n" + kLaunch +
                       "launched\n");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(calls(), root ? "apt-get -o DPkg::Lock::Timeout=600 install -y jq\n"
                          : "sudo apt-get -o DPkg::Lock::Timeout=600 install -y jq\n");
}

TEST_F(InstallRecipes, RemoteFileIsCachedForAnHour) {
  manager("npm");
  serveRecipes("t:\n  linux:\n    - npm: t\n");
  project("- name: t\n");
  EXPECT_EQ(sb.velk({"install"}).status, 0);
  EXPECT_EQ(sb.velk({"install"}).status, 0);
  EXPECT_EQ(recipeRequests(), 1) << "the second run uses the cached copy";
  const fs::path cached = recipeCacheFile(sb.home, url);
  EXPECT_EQ(readFile(cached), "t:\n  linux:\n    - npm: t\n");

  // An old copy of a file the server no longer has is still used.
  const std::string gone = gh.url() + "/download/gone.yaml";
  const fs::path stale = recipeCacheFile(sb.home, gone);
  writeFile(stale, "u:\n  linux:\n    - npm: u\n");
  fs::last_write_time(stale, fs::file_time_type::clock::now() - std::chrono::hours(2));
  sb.env["VELK_RECIPES_URL"] = gone;
  project("- name: u\n");
  const auto r = sb.velk({"install"});
  EXPECT_EQ(r.out, "  Installing u via npm...\n  OK  u installed\n" + kFinal +
                       "  OK  provider: claude\n  OK  u\n" + kLaunch + "launched\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(calls(), "npm prefix -g\nnpm install -g t\nnpm prefix -g\nnpm install -g u\n");

  // A cache file that is not a recipe file stops the install until it is cleared.
  writeFile(stale, "u: [\n");
  const auto broken = sb.velk({"install"});
  EXPECT_EQ(broken.status, 1);
  EXPECT_TRUE(broken.err.starts_with("Error: loading recipes: parsing external recipes: line 2, column 1: "
                                     "flow sequence without a closing bracket\n"))
      << broken.err;
  EXPECT_EQ(sb.velk({"cache", "clear"}).out, "Recipe cache cleared.\n");
  EXPECT_FALSE(fs::exists(sb.home / ".velk" / "cache"));
}

// A served recipe file with a quoted text left open is refused whole: read up to the end of the
// file, it would have named the package "t u: linux: - npm: u " and dropped the tool after it.
TEST_F(InstallRecipes, MalformedRemoteFileIsRefused) {
  manager("npm");
  serveRecipes("t:\n  linux:\n    - npm: \"t\nu:\n  linux:\n    - npm: u\n");
  project("- name: t\n");
  const auto r = sb.velk({"install"});
  EXPECT_EQ(r.out, "");
  const std::string error = "Error: loading recipes: parsing external recipes: line 3, column 12: wrongly "
                            "indented double-quoted scalar\n";
  EXPECT_EQ(r.err, error);  // a runtime error: no usage text after it
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(calls(), "");
}

}  // namespace
}  // namespace velk::test
