/*
 * Runs the installer against fake package managers and compares the exact text shown, the error
 * and the commands started. The fixture replaces PATH with a private directory of scripts, so the
 * presence of a script decides which install method is chosen, and a log beside the scripts
 * records what ran. Tests create the fakes they need, call install and then read the log. One test
 * uses a loopback release server instead, and the last one runs the real npm when asked to.
 */
#include <gtest/gtest.h>

#include <iostream>

#include "platform/env.h"
#include "platform/lookpath.h"
#include "platform/process.h"

#include "github_server.h"
#include "installer/installer.h"
#include "installer_support.h"

namespace velk::installer {
namespace {

using testsupport::readFile;
using testsupport::ScopedEnv;
using testsupport::ScratchDir;
using testing::writeScript;
namespace fs = std::filesystem;

// Package managers are shell scripts on a private PATH: each says what it was asked on
// standard output (which velk shares with it) and appends the same line to a log.
class InstallerTest : public ::testing::Test {
 protected:
  // PATH holds nothing but bin_, so the shells that curl recipes need are linked into it.
  void SetUp() override {
    for (const char* shell : {"bash", "sh"}) fs::create_symlink(fs::path("/bin") / shell, bin_ / shell);
  }

  // The extra lines run after the call has been printed and logged, so a fake that ends in "exit
  // 3" still leaves a trace. Without them the script succeeds. It uses only shell builtins, since
  // no other programs are on PATH.
  fs::path fake(const std::string& name, const std::string& extra = "") {
    return writeScript(bin_.path, name,
                       "echo \"[" + name + "] $*\"\necho \"" + name + " $*\" >> '" + log().string() +
                           "'\n" + extra);
  }

  fs::path log() const { return bin_ / "calls.log"; }
  // A missing log reads as empty text, so comparing with "" means that no fake was run.
  std::string calls() const { return fs::exists(log()) ? readFile(log()) : ""; }

  // ASSERT can't be used in a function that returns a value, so a bad recipe is reported with
  // EXPECT and the test goes on with an empty table.
  RecipeTable table(const std::string& yaml) {
    auto t = parseRecipes(yaml);
    EXPECT_TRUE(t) << (t ? "" : t.error().message());
    return t.value_or(RecipeTable{});
  }

  struct Outcome {
    std::string out;
    std::string error;  // empty on success
  };

  // CaptureStdout redirects the process's standard output itself, so lines from child programs are
  // caught along with those written to std::cout. Only one capture may be active, so nothing may
  // return between starting and reading it.
  Outcome install(const std::string& yaml, const std::string& tool, bool root = false,
                  const fs::path& projectDir = {}, const std::string& constraint = {}) {
    Installer installer(table(yaml), HostInfo{"linux", "amd64", root}, std::cout);
    ::testing::internal::CaptureStdout();
    auto result = installer.InstallWithOptions(tool, projectDir, constraint);
    Outcome o{::testing::internal::GetCapturedStdout(), ""};
    if (!result) o.error = result.error().message();
    return o;
  }

  ScratchDir bin_;
  // Declared after bin_ because it uses its path. It replaces PATH entirely, so package managers
  // installed on the machine are not found.
  ScopedEnv path_{"PATH", bin_.path.string()};
};

// The first listed method whose manager is on PATH wins: apt when apt-get exists, otherwise dnf.
// The fake sudo only records its arguments and does not run them, so the log shows one sudo line
// and no apt-get line.
TEST_F(InstallerTest, AptAndDnfGoThroughSudoUnlessRoot) {
  const std::string jq = "jq:\n  linux:\n    - apt: jq\n    - dnf: jq\n";
  const struct {
    std::vector<std::string> managers;
    bool root;
    std::string out, calls;
  } cases[] = {
      {{"apt-get", "dnf"}, false,
       "  Installing jq via apt...\n  (using sudo for apt)\n[sudo] apt-get -o DPkg::Lock::Timeout=600 install -y jq\n  OK  jq installed\n",
       "sudo apt-get -o DPkg::Lock::Timeout=600 install -y jq\n"},
      {{"dnf"}, false,
       "  Installing jq via dnf...\n  (using sudo for dnf)\n[sudo] dnf install -y jq\n  OK  jq installed\n",
       "sudo dnf install -y jq\n"},
      {{"apt-get", "dnf"}, true, "  Installing jq via apt...\n[apt-get] -o DPkg::Lock::Timeout=600 install -y jq\n  OK  jq installed\n",
       "apt-get -o DPkg::Lock::Timeout=600 install -y jq\n"},
  };
  for (const auto& c : cases) {
    fs::remove(log());
    // Removing a file that does not exist is no error, so this works in the first round as well.
    // Without it, apt-get from the first case would win over dnf in the second.
    for (const char* m : {"apt-get", "dnf"}) fs::remove(bin_ / m);
    for (const auto& m : c.managers) fake(m);
    fake("sudo");
    auto o = install(jq, "jq", c.root);
    EXPECT_EQ(o.error, "");
    EXPECT_EQ(o.out, c.out);
    EXPECT_EQ(calls(), c.calls);
  }
}

// The method is chosen by finding apt-get alone. A missing sudo is noticed only when the command
// is started, after both progress lines have been printed.
TEST_F(InstallerTest, MissingSudoFailsTheInstall) {
  fake("apt-get");
  auto o = install("jq:\n  linux:\n    - apt: jq\n", "jq");
  EXPECT_EQ(o.out, "  Installing jq via apt...\n  (using sudo for apt)\n");
  EXPECT_EQ(o.error, "installing jq via apt: exec: \"sudo\": executable file not found in $PATH");
  EXPECT_EQ(calls(), "");
}

// This curl is written without fake, because the "[curl] ..." line that fake prints would go down
// the pipe and be run by sh.
TEST_F(InstallerTest, CurlRecipeRunsTheWholeLineWithBash) {
  // The fake curl prints a script; the recipe's pipe hands it to sh.
  writeScript(bin_.path, "curl",
              "echo \"curl $*\" >> '" + log().string() + "'\n"
              "echo \"echo script ran with \\$1 >> '" + log().string() + "'\"\n");
  // The fake escapes $1, so the script it prints still contains "$1", and sh fills it in with "-y"
  // from the recipe's arguments. The -fsSL in the log is not in the recipe; the installer adds it.
  auto o = install("t:\n  linux:\n    - curl: 'http://127.0.0.1:9/install.sh | sh -s -- -y'\n", "t");
  EXPECT_EQ(o.error, "");
  EXPECT_EQ(o.out, "  Installing t via curl...\n  OK  t installed\n");
  EXPECT_EQ(calls(), "curl -fsSL http://127.0.0.1:9/install.sh\nscript ran with -y\n");
}

TEST_F(InstallerTest, FailingManagerStopsWithoutOkLine) {
  fake("brew", "exit 3\n");
  // npm is available too, so the check that only brew ran shows that a failed method does not lead
  // to the next one.
  fake("npm");
  auto o = install("t:\n  linux:\n    - brew: t\n    - npm: t\n", "t");
  EXPECT_EQ(o.out, "  Installing t via brew...\n[brew] install t\n");
  EXPECT_EQ(o.error, "installing t via brew: exit status 3");
  EXPECT_EQ(calls(), "brew install t\n");  // no later method is tried
}

TEST_F(InstallerTest, PrerequisiteInstalledFirstWhenMissing) {
  const std::string recipes =
      "graphify:\n  requires: [pipx]\n  linux:\n    - pipx: graphifyy\n    - pip: graphifyy\n"
      "pipx:\n  linux:\n    - apt: pipx\n    - pip: pipx\n";
  // Installing pipx through pip puts a pipx program on PATH, as the real one does.
  fs::rename(fake("pipx"), bin_ / "pipx.pending");
  // In "install --user pipx" the third argument is pipx, and only then is the pending program
  // moved into place. mv needs its full path because PATH holds only bin_. The final "exit 0"
  // keeps a false test from becoming the script's exit status.
  fake("pip", "[ \"$3\" = pipx ] && /bin/mv '" + (bin_ / "pipx.pending").string() + "' '" +
                  (bin_ / "pipx").string() + "'\nexit 0\n");
  // There is no apt-get, so pipx itself is installed through pip. graphify then uses its first
  // method, pipx, which shows that its method is chosen after the prerequisites are installed.
  auto o = install(recipes, "graphify");
  EXPECT_EQ(o.error, "");
  EXPECT_EQ(o.out,
            "  Prerequisite pipx not found, installing...\n"
            "  Installing pipx via pip...\n[pip] install --user pipx\n  OK  pipx installed\n"
            "  Installing graphify via pipx...\n[pipx] install graphifyy\n  OK  graphify installed\n");
  EXPECT_EQ(calls(), "pip install --user pipx\npipx install graphifyy\n");

  // With pipx present, nothing is said about it.
  fs::remove(log());
  o = install(recipes, "graphify");
  EXPECT_EQ(o.out, "  Installing graphify via pipx...\n[pipx] install graphifyy\n  OK  graphify installed\n");
  EXPECT_EQ(calls(), "pipx install graphifyy\n");
}

// A prerequisite that is neither on PATH nor in the recipes is passed over without a message. If
// it has a recipe that cannot be used, the install fails instead, as
// FailedPrerequisiteStopsTheTool shows.
TEST_F(InstallerTest, PrerequisiteWithoutRecipeIsSkipped) {
  fake("npm");
  auto o = install("t:\n  requires: [nowhere]\n  linux:\n    - npm: t\n", "t");
  EXPECT_EQ(o.error, "");
  EXPECT_EQ(o.out, "  Installing t via npm...\n[npm] install -g t\n  OK  t installed\n");
}

TEST_F(InstallerTest, Cycles) {
  // This npm reports success but puts no program on PATH, so an installed prerequisite still
  // counts as missing the next time it is looked up.
  fake("npm");
  const struct {
    std::string yaml, tool, out, error, calls;
  } cases[] = {
      {"t:\n  requires: [t]\n  linux:\n    - npm: t\n", "t", "  Prerequisite t not found, installing...\n",
       "installing prerequisite t: circular dependency: t", ""},
      {"a:\n  requires: [b]\n  linux:\n    - npm: a\nb:\n  requires: [a]\n  linux:\n    - npm: b\n", "a",
       "  Prerequisite b not found, installing...\n  Prerequisite a not found, installing...\n",
       "installing prerequisite b: installing prerequisite a: circular dependency: a", ""},
      // c is installed for b but its program does not appear, so a's own need of c meets it again.
      {"a:\n  requires: [b, c]\n  linux:\n    - npm: a\n"
       "b:\n  requires: [c]\n  linux:\n    - npm: b\n"
       "c:\n  linux:\n    - npm: c\n",
       "a",
       "  Prerequisite b not found, installing...\n  Prerequisite c not found, installing...\n"
       "  Installing c via npm...\n[npm] install -g c\n  OK  c installed\n"
       "  Installing b via npm...\n[npm] install -g b\n  OK  b installed\n"
       "  Prerequisite c not found, installing...\n",
       "installing prerequisite c: circular dependency: c",
       "npm prefix -g\nnpm install -g c\nnpm prefix -g\nnpm install -g b\n"},
  };
  for (const auto& c : cases) {
    fs::remove(log());
    auto o = install(c.yaml, c.tool);
    EXPECT_EQ(o.out, c.out) << c.tool;
    EXPECT_EQ(o.error, c.error);
    // In the last case the log has an "npm prefix -g" before each install that the captured output
    // lacks, so the installer asks npm for its prefix without showing the answer to the user.
    EXPECT_EQ(calls(), c.calls);
  }
}

TEST_F(InstallerTest, FailedPrerequisiteStopsTheTool) {
  fake("npm");
  auto o = install("t:\n  requires: [p]\n  linux:\n    - npm: t\np:\n  linux:\n    - brew: p\n", "t");
  EXPECT_EQ(o.out, "  Prerequisite p not found, installing...\n");
  EXPECT_EQ(o.error, "installing prerequisite p: no available package manager found for \"p\" on linux");
  EXPECT_EQ(calls(), "");
}

TEST_F(InstallerTest, IsolatedInstallWithPackageManagerWarnsAndGoesGlobal) {
  fake("npm");
  ScratchDir project;
  // A project and a constraint are both given, yet npm can't keep a tool inside a project. The
  // installer warns and goes on, and leaves no store, shims or .gitignore in the project.
  auto o = install("t:\n  linux:\n    - npm: t\n", "t", false, project.path, ">=1.0.0");
  EXPECT_EQ(o.error, "");
  EXPECT_EQ(o.out,
            "  Warning: cannot isolate t (npm installs system-wide), installing globally\n"
            "  Installing t via npm...\n[npm] install -g t\n  OK  t installed\n");
  EXPECT_TRUE(fs::is_empty(project.path));
}

TEST_F(InstallerTest, ErrorsBeforeAnyProgramRuns) {
  const struct {
    std::string yaml, tool, out, error;
  } cases[] = {
      {"t:\n  windows:\n    - winget: T\n", "t", "", "no recipe for \"t\" on linux"},
      {"", "ghost", "", "no recipe for \"ghost\" on linux"},
      {"t:\n  linux:\n    - github: owner/repo asset.tar.gz\n", "t", "  Installing t via github...\n",
       "invalid github recipe for t: expected 'owner/repo asset binary'"},
  };
  // No fakes exist here. The github method needs no program on PATH, so it is chosen and announced
  // before its text is split and found to have two parts instead of three.
  for (const auto& c : cases) {
    auto o = install(c.yaml, c.tool);
    EXPECT_EQ(o.out, c.out) << c.tool;
    EXPECT_EQ(o.error, c.error);
  }
}

TEST_F(InstallerTest, InstallIsGlobalWithoutConstraint) {
  fake("npm");
  // The package name is quoted because a plain YAML text may not begin with "@".
  Installer installer(table("claude:\n  linux:\n    - npm: '@anthropic-ai/claude-code'\n"),
                      HostInfo{"linux", "amd64", false}, std::cout);
  ::testing::internal::CaptureStdout();
  auto result = installer.Install("claude");
  const std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_TRUE(result);
  EXPECT_EQ(out, "  Installing claude via npm...\n[npm] install -g @anthropic-ai/claude-code\n  OK  claude installed\n");
}

// Release assets are the one method that can stay inside the project.
TEST_F(InstallerTest, GithubReleaseIsolatedAndGlobal) {
  test::FakeGithub github;
  ScopedEnv api("VELK_GITHUB_API_URL", github.url());
  ScratchDir home;
  // The global install below writes under HOME, so HOME has to be a scratch directory to keep the
  // real one untouched.
  ScopedEnv homeEnv("HOME", home.path.string());
  ScopedEnv shell("SHELL", "/bin/sh");
  const std::string archive = test::makeArchive("tar.gz", {{"t-1.2.0/t", "#!/bin/sh\necho t 1.2.0\n", 0644}});
  github.setLatest(test::FakeGithub::release("v1.2.0", {github.asset("t-linux-x86_64.tar.gz", archive)}));
  // ${GOOS} becomes linux, and ${ARCH} passes through arch_map, where amd64 turns into x86_64. The
  // result, t-linux-x86_64.tar.gz, must equal the asset name served above.
  const std::string yaml = "t:\n  arch_map: {amd64: x86_64}\n  linux:\n    - github: o/t t-${GOOS}-${ARCH}.tar.gz t\n";

  ScratchDir project;
  auto o = install(yaml, "t", false, project.path);
  EXPECT_EQ(o.error, "");
  const fs::path bin = project.path / ".velk" / "store" / "t" / "latest" / "bin";
  EXPECT_EQ(o.out, "  Installing t via github...\n  Downloading t-linux-x86_64.tar.gz from v1.2.0...\n"
                   "  OK  t installed to " + bin.string() + "\n");
  EXPECT_TRUE(fs::exists(bin / "t"));
  EXPECT_TRUE(fs::exists(project.path / ".velk" / "shims" / "t"));

  // The same recipe without a project directory goes to the home's .local/bin, so the target
  // depends on the call and not on the recipe.
  o = install(yaml, "t");
  EXPECT_EQ(o.error, "");
  const fs::path global = home.path / ".local" / "bin";
  EXPECT_EQ(o.out, "  Installing t via github...\n  Downloading t-linux-x86_64.tar.gz from v1.2.0...\n"
                   "  OK  t installed to " + global.string() + "\n");
  EXPECT_TRUE(fs::exists(global / "t"));
  EXPECT_EQ(calls(), "");
}

// The real npm, installing a small package from its registry into a private prefix through an
// external recipe file. It goes out to the network, so it runs only when asked to
// (VELK_TEST_NETWORK=1), and is skipped where npm or its registry cannot be reached.
TEST(RealNpm, InstallsAPackageFromAnExternalRecipe) {
  if (platform::getEnv("VELK_TEST_NETWORK").value_or("") != "1") {
    GTEST_SKIP() << "contacts the npm registry; set VELK_TEST_NETWORK=1 to run it";
  }
  // Read before PATH is replaced further down, since npm has to be found where the machine really
  // has it.
  const auto systemPath = platform::getEnv("PATH").value_or("/usr/bin:/bin");
  auto npm = platform::lookPath("npm", systemPath);
  if (!npm) GTEST_SKIP() << "npm is not installed";

  ScratchDir dir;
  const fs::path prefix = dir / "prefix";
  ScopedEnv home("HOME", dir.path.string());
  ScopedEnv npmPrefix("NPM_CONFIG_PREFIX", prefix.string());
  ScopedEnv npmCache("NPM_CONFIG_CACHE", (dir / "npm-cache").string());
  ScopedEnv quiet("NPM_CONFIG_UPDATE_NOTIFIER", "false");
  // npm's own directory comes first, so the installer picks the same npm that was found above. The
  // system directories stay for the programs that npm starts.
  ScopedEnv path("PATH", fs::path(*npm).parent_path().string() + ":/usr/bin:/bin");

  // The test uses the real host, so the recipe is given for both systems. The version is pinned
  // because the last check compares it exactly.
  testsupport::writeFile(dir / "recipes.yaml", "mk:\n  linux:\n    - npm: mkdirp@3.0.1\n  macos:\n    - npm: mkdirp@3.0.1\n");
  auto table = LoadRecipes(dir / "recipes.yaml");
  ASSERT_TRUE(table) << table.error().message();

  Installer installer(*table, HostInfo::current(), std::cout);
  ::testing::internal::CaptureStdout();
  auto result = installer.Install("mk");
  const std::string out = ::testing::internal::GetCapturedStdout();
  // A failure counts as a skip only if npm cannot query the registry either. If the query works,
  // the ASSERT below reports the install error as a real failure.
  if (!result) {
    // Only asked after a failure, so that the usual run pays for one npm start.
    platform::RunOptions probe;
    probe.argv = {*npm, "view", "mkdirp@3.0.1", "version"};
    probe.timeout = std::chrono::seconds(20);
    auto reachable = platform::run(probe);
    if (!reachable || !reachable->success()) GTEST_SKIP() << "the npm registry cannot be reached";
  }
  ASSERT_TRUE(result) << result.error().message() << "\n" << out;
  EXPECT_TRUE(out.starts_with("  Installing mk via npm...\n")) << out;
  EXPECT_TRUE(out.ends_with("  OK  mk installed\n")) << out;

  platform::RunOptions version;
  // The program is started by its full path, because the prefix is not on PATH. This also shows
  // that npm installed into the private prefix.
  version.argv = {(prefix / "bin" / "mkdirp").string(), "--version"};
  auto ran = platform::run(version);
  ASSERT_TRUE(ran) << ran.error().message();
  EXPECT_EQ(ran->out, "3.0.1\n");
}

}  // namespace
}  // namespace velk::installer
