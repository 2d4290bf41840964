// These tests also run on Windows.

#include <gtest/gtest.h>

#include <variant>

#include "base/strings.h"
#include "installer/pm.h"
#include "installer_support.h"

namespace velk::installer {
namespace {

using testsupport::ScopedEnv;
using testsupport::ScratchDir;
using testing::writeScript;

const HostInfo kLinux{"linux", "amd64", false};
const HostInfo kLinuxArm{"linux", "arm64", false};
const HostInfo kWindows{"windows", "amd64", false};
const HostInfo kDarwin{"darwin", "arm64", false};

TEST(NeedsRoot, OnlyAptAndDnf) {
  for (const char* m : {"apt", "dnf"}) EXPECT_TRUE(needsRoot(m)) << m;
  for (const char* m : {"Apt", "apt-get", "yum", "brew", "npm", "curl", "github", "winget", ""}) {
    EXPECT_FALSE(needsRoot(m)) << m;
  }
}

class ResolvePMTest : public ::testing::Test {
 protected:
  // Only the programs named here exist on PATH.
  void onPath(std::initializer_list<const char*> programs) {
    for (const char* p : programs) writeScript(bin_.path, p, "exit 0\n");
  }

  ScratchDir bin_;
  ScopedEnv path_{"PATH", bin_.path.string()};
};

// What ResolvePM chose, as one line: "MANAGER ARG|ARG|..." for a package manager, "script: LINE"
// and "github: REPO|ASSET|BINARY" (with "incomplete" when the text was not three words).
std::string describe(const InstallMethod& m) {
  if (const auto* pm = std::get_if<PackageManager>(&m)) return pm->manager + " " + join(pm->args, "|");
  if (const auto* script = std::get_if<ShellScript>(&m)) return "script: " + script->commandLine;
  const auto& gh = std::get<GithubAsset>(m);
  return "github: " + gh.repo + "|" + gh.assetName + "|" + gh.binaryName + (gh.complete ? "" : " incomplete");
}

// A recipe of one method for every system, its package text quoted as YAML.
std::string oneMethod(const std::string& manager, const std::string& package, const std::string& archMap = "") {
  std::string quoted;
  for (char c : package) quoted += c == '\'' ? std::string("''") : std::string(1, c);
  const std::string item = "    - " + manager + ": '" + quoted + "'\n";
  return "t:\n" + archMap + "  windows:\n" + item + "  macos:\n" + item + "  linux:\n" + item;
}

TEST_F(ResolvePMTest, TemplatesAreFilledIn) {
  onPath({"brew"});
  const std::string mapped = "  arch_map: {amd64: x86_64, arm64: aarch64}\n";
  const struct {
    std::string text, archMap;
    HostInfo host;
    std::string want;
  } cases[] = {
      {"rtk-${ARCH}-pc-windows-msvc.zip", mapped, kWindows, "rtk-x86_64-pc-windows-msvc.zip"},
      {"tool-${ARCH}", mapped, kLinuxArm, "tool-aarch64"},
      {"tool-${ARCH}", "", kLinux, "tool-amd64"},
      {"${GOOS}/${OS}/${GOARCH}", mapped, kDarwin, "darwin/darwin/arm64"},
      {"${ARCH}${ARCH}", mapped, kLinux, "x86_64x86_64"},
      {"v${VERSION}-${ARCH}", "", kLinux, "v${VERSION}-amd64"},
      {"${GOOS", "", kLinux, "${GOOS"},
      {"$ARCH ${arch}", "", kLinux, "$ARCH ${arch}"},
      {"$${OS}", "", kLinux, "$linux"},
      {"", "", kLinux, ""},
      // A replacement is never scanned again, even when the arch_map value looks like a variable.
      {"${ARCH}", "  arch_map: {amd64: '${GOOS}'}\n", kLinux, "${GOOS}"},
      {"${GOOS}-${GOARCH}", "", HostInfo::current(), HostInfo::current().os + "-" + HostInfo::current().arch},
  };
  for (const auto& c : cases) {
    auto table = parseRecipes(oneMethod("brew", c.text, c.archMap));
    ASSERT_TRUE(table) << c.text;
    auto choice = ResolvePM("t", *table, c.host);
    ASSERT_TRUE(choice) << choice.error().message();
    EXPECT_EQ(describe(*choice), "brew install|" + c.want) << c.text;
  }
}

TEST_F(ResolvePMTest, EachKindOfMethodWithItsArguments) {
  onPath({"winget", "scoop", "choco", "brew", "apt", "apt-get", "dnf", "npm", "pip", "pipx", "curl", "cargo", "APT"});
  const struct {
    std::string manager, package, want, method = {};  // method: the manager, unless named
  } cases[] = {
      {"winget", "Git.Git", "winget install|--accept-source-agreements|--accept-package-agreements|Git.Git"},
      {"scoop", "jq", "scoop install|jq"},
      {"choco", "jq", "choco install|-y|jq"},
      {"brew", "jq", "brew install|jq"},
      {"apt", "fd-find", "apt -o|DPkg::Lock::Timeout=600|install|-y|fd-find"},
      {"dnf", "fd-find", "dnf install|-y|fd-find"},
      {"npm", "@openai/codex", "npm install|-g|@openai/codex"},
      // pipx, when present, installs what a recipe gives to pip.
      {"pip", "graphifyy", "pipx install|graphifyy", "pipx"},
      {"pipx", "graphifyy", "pipx install|graphifyy"},
      {"curl", "https://x.test/i.sh | sh -s -- -y", "script: curl -fsSL https://x.test/i.sh | sh -s -- -y"},
      {"github", "o/r asset.zip bin", "github: o/r|asset.zip|bin"},
      {"github", "  o/r\tasset.zip   bin ", "github: o/r|asset.zip|bin"},
      {"github", "o/r asset.zip bin extra", "github: o/r asset.zip bin extra|| incomplete"},
      {"github", "o/r asset.zip", "github: o/r asset.zip|| incomplete"},
      {"cargo", "ripgrep", "cargo install|ripgrep"},
      {"APT", "x", "APT install|x"},
      {"brew", "two words", "brew install|two words"},
  };
  for (const auto& c : cases) {
    auto table = parseRecipes(oneMethod(c.manager, c.package));
    ASSERT_TRUE(table) << c.package;
    auto choice = ResolvePM("t", *table, kLinux);
    ASSERT_TRUE(choice) << choice.error().message();
    EXPECT_EQ(describe(*choice), c.want) << c.manager;
    EXPECT_EQ(methodName(*choice), c.method.empty() ? c.manager : c.method);
  }
}

TEST_F(ResolvePMTest, FirstAvailableManagerInRecipeOrder) {
  auto table = parseRecipes(
      "t:\n"
      "  windows:\n    - winget: W.T\n    - scoop: t-scoop\n    - choco: t-choco\n"
      "  linux:\n    - apt: t-apt\n    - dnf: t-dnf\n");
  ASSERT_TRUE(table);
  const struct {
    std::initializer_list<const char*> programs;
    HostInfo host;
    std::string manager, package;
  } cases[] = {
      {{"winget", "scoop", "choco"}, kWindows, "winget", "W.T"},
      {{"scoop", "choco"}, kWindows, "scoop", "t-scoop"},
      {{"choco"}, kWindows, "choco", "t-choco"},
      // apt's recipes run apt-get: it is the program that has to be there.
      {{"dnf", "apt-get"}, kLinux, "apt", "t-apt"},
      {{"dnf", "apt"}, kLinux, "dnf", "t-dnf"},
      {{"dnf"}, kLinux, "dnf", "t-dnf"},
  };
  for (const auto& c : cases) {
    ScratchDir bin;
    ScopedEnv path("PATH", bin.path.string());
    for (const char* p : c.programs) writeScript(bin.path, p, "exit 0\n");
    auto choice = ResolvePM("t", *table, c.host);
    ASSERT_TRUE(choice) << choice.error().message();
    EXPECT_EQ(methodName(*choice), c.manager);
    EXPECT_EQ(std::get<PackageManager>(*choice).args.back(), c.package);
  }
}

TEST_F(ResolvePMTest, Failures) {
  auto table = parseRecipes(
      "empty:\n  windows: []\n  linux: []\n"
      "unixonly:\n  linux:\n    - apt: u\n"
      "scoopchoco:\n  windows:\n    - scoop: s\n    - choco: c\n"
      "\"we\\\"ird\":\n  linux:\n    - brew: w\n");
  ASSERT_TRUE(table);
  onPath({"apt", "winget"});
  const struct {
    std::string tool;
    HostInfo host;
    std::string error;
  } cases[] = {
      {"empty", kWindows, "no recipe for \"empty\" on windows"},
      {"empty", kLinux, "no recipe for \"empty\" on linux"},
      {"unixonly", kWindows, "no recipe for \"unixonly\" on windows"},
      {"unixonly", kDarwin, "no recipe for \"unixonly\" on darwin"},
      {"absent", kLinux, "no recipe for \"absent\" on linux"},
      {"Unixonly", kLinux, "no recipe for \"Unixonly\" on linux"},
      {"scoopchoco", kWindows, "no available package manager found for \"scoopchoco\" on windows"},
      {"we\"ird", kLinux, "no available package manager found for \"we\\\"ird\" on linux"},
  };
  for (const auto& c : cases) {
    auto choice = ResolvePM(c.tool, *table, c.host);
    ASSERT_FALSE(choice) << c.tool;
    EXPECT_EQ(choice.error().message(), c.error);
  }
}

TEST_F(ResolvePMTest, GithubNeedsNothingOnPath) {
  auto table = LoadRecipes({});
  ASSERT_TRUE(table);
  auto choice = ResolvePM("rtk", *table, kWindows);
  ASSERT_TRUE(choice) << choice.error().message();
  EXPECT_EQ(describe(*choice), "github: rtk-ai/rtk|rtk-x86_64-pc-windows-msvc.zip|rtk.exe");

  // Reached after an unavailable manager, github is taken.
  auto mixed = parseRecipes("t:\n  linux:\n    - brew: t\n    - github: o/t t-${GOOS}-${ARCH}.tar.gz t\n");
  ASSERT_TRUE(mixed);
  auto second = ResolvePM("t", *mixed, kLinuxArm);
  ASSERT_TRUE(second);
  EXPECT_EQ(describe(*second), "github: o/t|t-linux-arm64.tar.gz|t");
}

TEST_F(ResolvePMTest, PipMeansExactlyPip) {
  auto table = parseRecipes("t:\n  linux:\n    - pip: t\n");
  ASSERT_TRUE(table);
  onPath({"pip3"});
  EXPECT_FALSE(pmAvailable("pip"));
  EXPECT_FALSE(ResolvePM("t", *table, kLinux));
  onPath({"pip"});
  EXPECT_TRUE(pmAvailable("pip"));
  EXPECT_TRUE(ResolvePM("t", *table, kLinux));
}

#ifndef _WIN32
// npm creates a global prefix that does not exist yet, so such a prefix is no reason to install
// elsewhere: what decides is the nearest directory that exists.
TEST_F(ResolvePMTest, NpmPrefixNotCreatedYetIsKept) {
  ScratchDir dir;
  const auto prefix = dir / "new" / "prefix";
  writeScript(bin_.path, "npm", "[ \"$1 $2\" = 'prefix -g' ] && echo '" + prefix.string() + "'\nexit 0\n");
  EXPECT_EQ(npmPrefixNotWritable(), std::nullopt);
  auto table = parseRecipes("t:\n  linux:\n    - npm: t\n");
  ASSERT_TRUE(table);
  auto choice = ResolvePM("t", *table, kLinux);
  ASSERT_TRUE(choice) << choice.error().message();
  EXPECT_EQ(describe(*choice), "npm install|-g|t");
}
#endif

TEST_F(ResolvePMTest, NonExecutableFileIsNotAManager) {
  testsupport::writeFile(bin_ / "apt", "not a program");
  EXPECT_FALSE(pmAvailable("apt"));
  EXPECT_FALSE(pmAvailable(""));
}

TEST_F(ResolvePMTest, CatalogueOnThisSystemUsesItsColumn) {
  auto table = LoadRecipes({});
  ASSERT_TRUE(table);
  onPath({"npm", "dnf"});
  auto claude = ResolvePM("claude", *table, kLinux);
  ASSERT_TRUE(claude);
  EXPECT_EQ(describe(*claude), "npm install|-g|@anthropic-ai/claude-code");
  auto fd = ResolvePM("fd", *table, kLinux);
  ASSERT_TRUE(fd);
  EXPECT_EQ(describe(*fd), "dnf install|-y|fd-find");
  auto skopeo = ResolvePM("skopeo", *table, kWindows);
  ASSERT_FALSE(skopeo);
  EXPECT_EQ(skopeo.error().message(), "no recipe for \"skopeo\" on windows");
}

}  // namespace
}  // namespace velk::installer
