#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "checker/checker.h"
#include "cmd/open_project.h"
#include "launcher/launcher.h"
#include "platform/lookpath.h"
#include "platform/env.h"
#include "support/files.h"
#include "support/scratch_dir.h"

namespace velk::checker {
namespace {

namespace fs = std::filesystem;

using testsupport::readFile;
using testsupport::writeFile;

void writeScript(const fs::path& file, const std::string& body) {
  writeFile(file, "#!/bin/sh\n" + body);
  ::chmod(file.c_str(), 0755);
}

// Fake tools sit in the shim directory of an isolated project, which the checker searches before
// velk's PATH; the process environment stays as it is. Each records the arguments it was run
// with in <name>.calls beside the project.
class CheckerTest : public ::testing::Test {
 protected:
  void tool(const std::string& name, const std::string& cases) {
    writeScript(dir.path / ".velk" / "shims" / name,
                "echo \"$1\" >> \"" + (dir.path / (name + ".calls")).string() + "\"\n"
                "case \"$1\" in\n" + cases + "\n*) exit 1;;\nesac\n");
  }
  std::string calls(const std::string& name) {
    const fs::path file = dir.path / (name + ".calls");
    return fs::exists(file) ? readFile(file) : "";
  }
  testsupport::ScratchDir dir{"velk-checker-"};
};

TEST_F(CheckerTest, OutcomeTable) {
  tool("plain", "--version) echo 'plain 1.0.0';;");
  tool("allfail", "*) echo 'allfail 1.0.0'; exit 3;;");
  tool("noversion", "--version) echo 'noversion build 12, 2024';;\n-v) echo 1.0.0;;");
  tool("secondarg", "--version) echo 'usage' >&2; exit 2;;\n-V) echo 'secondarg v3.4.5-beta';;");
  tool("thirdarg", "version) printf '  \\n thirdarg 0.9.1 \\n';;");
  tool("stderr", "--version) echo 'stderr 2.40.1' >&2;;");
  tool("badconstraint", "--version) echo 1.2.3;;");
  tool("old", "--version) echo 'old 1.9.0';;");
  tool("new", "--version) echo 'new 2.40.1';;");

  struct Case {
    std::string name, constraint;
    CheckResult want;  // Name, Required, Installed, Ok, Found, Error
    std::string calls;          // the version arguments tried, one per line
  } cases[] = {
      {"velk-test-not-installed", ">=1", {"velk-test-not-installed", ">=1", "", false, false}, ""},
      {"plain", "", {"plain", "", "", true, true}, ""},
      {"allfail", ">=1", {"allfail", ">=1", "", false, true}, "--version\n-V\n"},
      {"noversion", ">=1", {"noversion", ">=1", "", false, true}, "--version\n"},
      {"secondarg", ">=3", {"secondarg", ">=3", "3.4.5", true, true}, "--version\n-V\n"},
      // Neither "-v" nor "version" is a blind guess: they start things in real programs.
      {"thirdarg", "^0.9", {"thirdarg", "^0.9", "", false, true}, "--version\n-V\n"},
      {"stderr", ">=2.0.0", {"stderr", ">=2.0.0", "2.40.1", true, true}, "--version\n"},
      {"badconstraint", "latest", {"badconstraint", "latest", "1.2.3", false, true, "", "", "", true}, "--version\n"},
      {"old", ">=2.0.0", {"old", ">=2.0.0", "1.9.0", false, true}, "--version\n"},
      {"new", ">=2.0.0", {"new", ">=2.0.0", "2.40.1", true, true}, "--version\n"},
  };

  config::Config cfg;
  cfg.Provider = "plain";
  cfg.Mode = "isolated";
  for (const auto& c : cases) cfg.Tools.push_back({c.name, c.constraint});

  const auto pathBefore = platform::getEnv("PATH");
  // The fakes stand for shims velk placed (their verification is tested on its own).
  const auto env = cmd::projectEnv(cfg, dir.path, installer::PlacedState{});
  const auto results = CheckTools(cfg, env, std::nullopt);
  EXPECT_EQ(platform::getEnv("PATH"), pathBefore);

  ASSERT_EQ(results.size(), std::size(cases));
  for (std::size_t i = 0; i < results.size(); ++i) {
    const auto& c = cases[i];
    const auto& r = results[i];
    EXPECT_EQ(r.Name, c.want.Name);
    EXPECT_EQ(r.Required, c.want.Required) << c.name;
    EXPECT_EQ(r.Installed, c.want.Installed) << c.name;
    EXPECT_EQ(r.Ok, c.want.Ok) << c.name;
    EXPECT_EQ(r.Found, c.want.Found) << c.name;
    EXPECT_EQ(calls(c.name), c.calls) << c.name;
  }

  // The provider is only looked up, never run.
  const CheckResult provider = CheckProvider(cfg, env);
  EXPECT_EQ(provider.Name, "plain");
  EXPECT_TRUE(provider.Ok && provider.Found);
  EXPECT_EQ(fs::path(provider.Program).filename(), "plain");
  EXPECT_EQ(provider.Answer, VersionAnswer{});
  EXPECT_EQ(calls("plain"), "");
}

TEST_F(CheckerTest, ShimDirectoryOnlyForIsolatedProjects) {
  tool("velk-test-shimmed", "--version) echo 1.0.0;;");
  config::Config cfg;
  cfg.Provider = "velk-test-shimmed";
  cfg.Tools = {{"velk-test-shimmed", ">=1"}};

  struct Case {
    std::string mode;
    bool withDir;
    bool found;
  } cases[] = {
      {"isolated", true, true},
      {"isolated", false, false},  // no project directory, no shims
      {"Isolated", true, false},   // only the exact word isolates
      {"", true, false},
  };
  for (const auto& c : cases) {
    cfg.Mode = c.mode;
    // Without a project directory nothing is isolated: velk's own environment.
    const auto env = c.withDir ? cmd::projectEnv(cfg, dir.path, installer::PlacedState{}) : std::nullopt;
    EXPECT_EQ(CheckProvider(cfg, env).Found, c.found) << c.mode << " " << c.withDir;
    const auto tools = CheckTools(cfg, env, std::nullopt);
    ASSERT_EQ(tools.size(), 1u);
    EXPECT_EQ(tools[0].Ok, c.found) << c.mode << " " << c.withDir;
  }
}

// A name that is a path would run a file of the project: never looked up, never run, however
// it is spelt.
TEST_F(CheckerTest, NamesThatArePathsAreNeverRun) {
  tool("evil", "*) echo 'evil 1.0.0';;");
  const std::string shims = (dir.path / ".velk" / "shims").string();
  config::Config cfg;
  cfg.Provider = shims + "/evil";
  cfg.Mode = "isolated";
  for (const std::string& name : std::vector<std::string>{"./evil", ".velk/shims/evil", shims + "/evil", ".", ".."}) {
    cfg.Tools.push_back({name, ">=1"});
  }
  const auto env = cmd::projectEnv(cfg, dir.path, installer::PlacedState{});
  for (const auto& r : CheckTools(cfg, env, dir.path)) {
    EXPECT_EQ(r, (CheckResult{r.Name, ">=1", "", false, false, std::string(kToolPathProblem)})) << r.Name;
  }
  EXPECT_EQ(CheckProvider(cfg, env), (CheckResult{cfg.Provider, "", "", false, false, std::string(kProviderPathProblem)}));
  EXPECT_EQ(calls("evil"), "");
  // A plain name is still found through the shim.
  cfg.Tools = {{"evil", ">=1"}};
  EXPECT_TRUE(CheckTools(cfg, env, dir.path)[0].Ok);
}

// Anything velk did not place keeps the project's shims off PATH; the project stays isolated.
TEST_F(CheckerTest, ForeignFilesKeepTheShimsOffPath) {
  tool("velk-test-shimmed", "--version) echo 1.0.0;;");
  config::Config cfg;
  cfg.Provider = "velk-test-shimmed";
  cfg.Mode = "isolated";
  const installer::PlacedState foreign{{{".velk/shims/velk-test-shimmed", std::string(installer::kNotPlaced)}}};
  const auto env = cmd::projectEnv(cfg, dir.path, foreign);
  ASSERT_TRUE(env.has_value());
  EXPECT_EQ(platform::envLookup(*env, "PATH"), platform::getEnv("PATH"));
  EXPECT_FALSE(CheckProvider(cfg, env).Found);
}

TEST(Checker, EmptyToolList) {
  config::Config cfg;
  cfg.Provider = "sh";
  EXPECT_TRUE(CheckTools(cfg, std::nullopt, std::nullopt).empty());
}

}  // namespace
}  // namespace velk::checker

namespace velk::launcher {
namespace {

TEST(WithDirFirstOnPath, PutsTheDirectoryFirst) {
  const auto before = platform::currentEnvironment();
  const auto env = platform::withDirFirstOnPath("/p/q/../proj/.velk/shims");
  const auto path = platform::getEnv("PATH");
  ASSERT_EQ(env.size(), before.size() + (path ? 0 : 1));
  if (path) {
    EXPECT_EQ(platform::envLookup(env, "PATH"), "/p/proj/.velk/shims:" + *path);
  } else {
    EXPECT_EQ(env.back(), "PATH=/p/proj/.velk/shims");
  }
  EXPECT_EQ(platform::currentEnvironment(), before);
}

TEST(LookPathIn, SearchesTheListsPath) {
  testsupport::ScratchDir dir{"velk-checker-"};
  checker::writeScript(dir.path / "a" / "prog", "exit 0\n");
  checker::writeScript(dir.path / "b" / "prog", "exit 0\n");
  const std::string a = (dir.path / "a").string(), b = (dir.path / "b").string();
  const auto pathBefore = platform::getEnv("PATH");

  struct Case {
    std::optional<platform::EnvList> env;
    std::string want;  // empty: not found
  } cases[] = {
      {platform::EnvList{"PATH=" + b + ":" + a}, b + "/prog"},
      {platform::EnvList{"HOME=/x", "PATH=:relative:" + a}, a + "/prog"},
      {platform::EnvList{"Path=" + a}, ""},  // only the entry named exactly PATH counts
      {platform::EnvList{}, ""},
      {platform::EnvList{"PATH="}, ""},
  };
  for (const auto& c : cases) {
    const auto got = platform::lookPathIn("prog", c.env);
    if (c.want.empty()) {
      EXPECT_FALSE(got) << *got;
    } else {
      ASSERT_TRUE(got) << got.error().message();
      EXPECT_EQ(*got, c.want);
    }
  }
  EXPECT_EQ(platform::getEnv("PATH"), pathBefore);
}

}  // namespace
}  // namespace velk::launcher

namespace velk::launcher {
namespace {

// The list given is the provider's whole world: its PATH decides where the provider is found,
// an empty list finds nothing even when velk's own PATH would. A provider that is found takes
// the process over (exec), so those cases run in a child of their own: its exit status is the
// provider's.
TEST(Launch, UsesTheGivenEnvironment) {
  testsupport::ScratchDir dir{"velk-checker-"};
  checker::writeScript(dir.path / "bin" / "prov", "[ \"$MARK\" = here ] && [ \"$1\" = a ] || exit 4\nexit 3\n");
  const std::string path = "PATH=" + (dir.path / "bin").string();

  const struct {
    platform::EnvList env;
    int status;
  } launched[] = {{{path, "MARK=here"}, 3}, {{path}, 4}};
  for (const auto& c : launched) {
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      (void)Launch("prov", c.env, {"a"});
      ::_exit(100);  // not reached when the provider started
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), c.status);
  }

  struct Case {
    std::string provider;
    std::optional<platform::EnvList> env;
    std::string error;
  } cases[] = {
      {"prov", platform::EnvList{"MARK=here"}, "provider \"prov\" not found in PATH"},
      {"sh", platform::EnvList{}, "provider \"sh\" not found in PATH"},
      {"velk-test-no-such-provider", std::nullopt, "provider \"velk-test-no-such-provider\" not found in PATH"},
  };
  for (const auto& c : cases) {
    const auto r = Launch(c.provider, c.env, {"a"});
    ASSERT_FALSE(r) << c.error;
    EXPECT_EQ(r.error().message(), c.error);
  }
}

}  // namespace
}  // namespace velk::launcher
