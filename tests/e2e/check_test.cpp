#include <gtest/gtest.h>

#include <sstream>

#include <optional>
#include <string>

#include "e2e/support/sandbox.h"
#include "e2e/support/texts.h"
#include "process_watch.h"

namespace velk::test {
namespace {


// A fake provider that shows what it was started with.
const char* kProvider =
    "echo \"$0 started in $(pwd)\"\n"
    "for a in \"$@\"; do echo \"arg: [$a]\"; done\n";

TEST(Check, PassingRunLaunchesTheProviderWithItsArguments) {
  Sandbox sb;
  sb.script("claude", kProvider);
  sb.script("gh", "echo 'gh version 2.40.1 (2023-12-13)'\n");
  sb.script("jq", "echo 'jq: should not be run' >&2; exit 1\n");
  writeFile(sb.project / "velk.yaml",
                 "provider: claude\n"
                 "args: \"  --model   opus\\t--verbose \"\n"
                 "tools:\n"
                 "- name: gh\n"
                 "  version: \">=2.0.0\"\n"
                 "- name: jq\n");
  // Its args are passed once the user trusts the file.
  ASSERT_EQ(sb.velk({"trust"}).status, 0);

  const auto r = sb.velk({});
  EXPECT_EQ(r.out, kHeading +
                       "  OK  provider: claude\n"
                       "  OK  gh v2.40.1 (>=2.0.0)\n"
                       "  OK  jq\n" +
                       kLaunching + (sb.bin / "claude").string() + " started in " + sb.project.string() +
                       "\n"
                       "arg: [--model]\n"
                       "arg: [opus]\n"
                       "arg: [--verbose]\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
}

TEST(Check, FailingRunReportsEveryItemAndDoesNotLaunch) {
  Sandbox sb;
  sb.script("ok", "echo 'ok 2.40.1'\n");
  sb.script("bare", "exit 1\n");
  sb.script("old", "echo 'old version 1.9.0'\n");
  sb.script("nover", "echo 'nover, build 2024'\n");
  sb.script("broken", "exit 1\n");
  sb.script("weird", "echo 1.2.3\n");
  writeFile(sb.project / "velk.yaml",
                 "provider: claude\n"
                 "tools:\n"
                 "- name: ok\n  version: \">=2.0.0\"\n"
                 "- name: bare\n"
                 "- name: old\n  version: \">=2.0.0\"\n"
                 "- name: nover\n  version: \">=2.0.0\"\n"
                 "- name: broken\n  version: ^1\n"
                 "- name: missing\n  version: ~1.2\n"
                 "- name: weird\n  version: latest\n");

  const auto r = sb.velk({});
  EXPECT_EQ(r.out, kHeading +
                       "  FAIL  provider: claude — not found\n"
                       "  OK  ok v2.40.1 (>=2.0.0)\n"
                       "  OK  bare\n"
                       "  FAIL  old — version 1.9.0, required >=2.0.0\n"
                       "  FAIL  nover — found but could not determine version (required >=2.0.0)\n"
                       "  FAIL  broken — found but could not determine version (required ^1)\n"
                       "  FAIL  missing — not found\n"
                       "  FAIL  weird — invalid version constraint \"latest\" (found v1.2.3)\n" +
                       kFailed);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 1);
}

TEST(Check, RunFromASubdirectoryUsesTheProjectAboveAndStaysThere) {
  Sandbox sb;
  sb.script("claude", kProvider);
  writeFile(sb.project / "velk.yaml", "provider: claude\ntools: []\n");
  const auto sub = sb.project / "src" / "deep";
  std::filesystem::create_directories(sub);

  const auto r = sb.velk({}, sub);
  EXPECT_EQ(r.out, kHeading + "  OK  provider: claude\n" + kLaunching + (sb.bin / "claude").string() +
                       " started in " + sub.string() + "\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
}

TEST(Check, MissingOrInvalidProjectFile) {
  struct Case {
    const char* file;  // nullptr: no velk.yaml
    std::string err;
  } cases[] = {
      {nullptr, ""},
      {"", "Error: velk.yaml: 'provider' is required\n"},
      {"provider: \"\"\ntools: []\n", "Error: velk.yaml: 'provider' is required\n"},
      {"tools:\n- name: gh\n", "Error: velk.yaml: 'provider' is required\n"},
  };
  for (const auto& c : cases) {
    Sandbox sb;
    sb.script("claude", kProvider);
    std::string err = c.err;
    if (c.file) {
      writeFile(sb.project / "velk.yaml", c.file);
    } else {
      err = "Error: velk.yaml not found (searched from " + sb.project.string() + " upward)\n";
    }
    const auto r = sb.velk({});
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, err + kTip);
    EXPECT_EQ(r.status, 1);
  }

  // The reader's own wording follows "parsing velk.yaml: "; the tip follows it too.
  Sandbox sb;
  writeFile(sb.project / "velk.yaml", "provider: [unclosed\n");
  const auto r = sb.velk({});
  EXPECT_EQ(r.out, "");
  EXPECT_TRUE(r.err.starts_with("Error: parsing velk.yaml: ")) << r.err;
  EXPECT_TRUE(r.err.ends_with("\n" + kTip)) << r.err;
  EXPECT_EQ(r.status, 1);
}

// The provider's own status is the run's, with nothing printed after it: a signal that ended
// it reads as 128+N, as a shell shows it.
TEST(Check, FailingProviderStatusIsTheRuns) {
  struct Case {
    const char* body;
    int status;
  } cases[] = {
      {"echo bye\nexit 2\n", 2},
      {"echo bye\nkill -TERM $$\n", 128 + 15},
  };
  for (const auto& c : cases) {
    Sandbox sb;
    sb.script("claude", c.body);
    writeFile(sb.project / "velk.yaml", "provider: claude\n");
    const auto r = sb.velk({});
    EXPECT_EQ(r.out, kHeading + "  OK  provider: claude\n" + kLaunching + "bye\n");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, c.status);
  }
}

// Ctrl+C belongs to the provider while it runs: the interrupt and SIGQUIT reach it, and it
// decides; here it goes on and ends with its own outcome.
TEST(Check, InterruptsWhileTheProviderRunsAreTheProviders) {
  Sandbox sb;
  sb.script("claude", "trap 'echo got INT' INT\ntrap 'echo got QUIT' QUIT\nkill -INT $$\nkill -QUIT $$\necho still here\n");
  writeFile(sb.project / "velk.yaml", "provider: claude\n");
  const auto r = sb.velk({});
  EXPECT_EQ(r.out, kHeading + "  OK  provider: claude\n" + kLaunching + "got INT\ngot QUIT\nstill here\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
}

// A tool that hangs on its version probe, and one that prints without end: past the time limit
// (shortened through the test hook; 20 s otherwise) both read as found without a version. A probe
// that timed out beside others is asked once more alone, with the same argument and the same
// bound, never with another argument; nothing either run started is left running.
TEST(Check, VersionProbeThatNeverEndsIsBounded) {
  Sandbox sb;
  sb.useSystem({"sleep", "yes"});
  sb.script("claude", kProvider);
  const auto calls = sb.root / "calls", pid = sb.root / "pid";
  sb.script("hang", "echo \"$1\" >> '" + calls.string() + "'\nsleep 300 &\necho $! >> '" + pid.string() + "'\nwait\n");
  sb.script("chatty", "exec yes 'chatty 1.2.3'\n");
  sb.script("gh", "echo 'gh version 2.40.1'\n");
  // Short for the probe that hangs, yet long enough for the others to answer on a busy machine.
  sb.env["VELK_TEST_VERSION_PROBE_TIMEOUT_MS"] = "2000";
  writeFile(sb.project / "velk.yaml",
                 "provider: claude\ntools:\n- name: hang\n  version: '>=1'\n- name: chatty\n  version: '>=1'\n"
                 "- name: gh\n  version: '>=2'\n");

  const auto r = sb.velk({});
  EXPECT_EQ(r.out, kHeading +
                       "  OK  provider: claude\n"
                       "  FAIL  hang — found but could not determine version (required >=1)\n"
                       "  FAIL  chatty — found but could not determine version (required >=1)\n"
                       "  OK  gh v2.40.1 (>=2)\n" +
                       kFailed);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(readFile(calls), "--version\n--version\n");
  std::istringstream pids(readFile(pid));
  int runs = 0;
  for (pid_t left = 0; pids >> left; ++runs) {
    ASSERT_GT(left, 0);
    EXPECT_TRUE(endsSoon(left)) << "the hung probe's child outlived it";
  }
  EXPECT_EQ(runs, 2);
}

// velk ended while it waits for a probe (here by SIGTERM, as Ctrl+C would end it in a terminal)
// ends the probe's whole group first: the probe has a group of its own, which no terminal signal
// reaches.
TEST(Check, EndingVelkEndsTheProbeItWaitsFor) {
  Sandbox sb;
  sb.useSystem({"sleep"});
  sb.script("claude", kProvider);
  const auto pid = sb.root / "pid";
  sb.script("hang", "sleep 300 &\necho $! > '" + pid.string() + "'\nwait\n");
  writeFile(sb.project / "velk.yaml", "provider: claude\ntools:\n- name: hang\n  version: '>=1'\n");
  const auto r = sb.run({"/bin/sh", "-c",
                         "'" + velkBinary() + "' & v=$!\n"
                         "while [ ! -s '" + pid.string() + "' ]; do sleep 0.05; done\n"
                         "kill -TERM $v; wait $v; echo \"velk: $?\"\n"});
  EXPECT_EQ(r.out, "velk: 143\n");
  const pid_t left = readPid(pid);
  ASSERT_GT(left, 0);
  EXPECT_TRUE(endsSoon(left)) << "the probe's child outlived velk";
}

// The same global and shimmed programs, in an isolated project and in one that is not.
TEST(Check, ShimsShadowGlobalProgramsOnlyInIsolatedProjects) {
  const char* shimmedProvider = "echo \"shimmed claude, PATH=$PATH\"\n";
  const char* globalProvider = "echo \"global claude, PATH=$PATH\"\n";
  struct Case {
    std::string mode;
    std::string report;
    std::string launched;  // %S: the shim directory, %B: the bin directory
  } cases[] = {
      {"mode: isolated\n", "  OK  gh v2.5.0 (>=1.0.0)\n", "shimmed claude, PATH=%S:%B\n"},
      {"mode: Isolated\n", "  OK  gh v1.0.0 (>=1.0.0)\n", "global claude, PATH=%B\n"},
      {"", "  OK  gh v1.0.0 (>=1.0.0)\n", "global claude, PATH=%B\n"},
  };
  for (const auto& c : cases) {
    Sandbox sb;
    const auto shims = sb.project / ".velk" / "shims";
    sb.script("claude", globalProvider);
    sb.script("gh", "echo 'gh version 1.0.0'\n");
    sb.script("claude", shimmedProvider, shims);
    sb.script("gh", "echo \"gh version 2.5.0, PATH=$PATH\"\n", shims);
    writeFile(sb.project / "velk.yaml",
                   "provider: claude\n" + c.mode + "tools:\n- name: gh\n  version: \">=1.0.0\"\n");
    sb.markPlaced();

    std::string launched = c.launched;
    launched.replace(launched.find("%B"), 2, sb.bin.string());
    if (const auto s = launched.find("%S"); s != std::string::npos) launched.replace(s, 2, shims.string());

    const auto r = sb.velk({});
    EXPECT_EQ(r.out, kHeading + "  OK  provider: claude\n" + c.report + kLaunching + launched) << c.mode;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
  }
}

}  // namespace
}  // namespace velk::test

namespace velk::test {
namespace {

// An isolated project puts its shims on PATH even when velk has no PATH or an empty one.
TEST(Check, IsolatedProjectWithoutAPath) {
  struct Case {
    std::optional<std::string> path;
    std::string seen;  // %S: the shim directory
  } cases[] = {
      {std::nullopt, "PATH=%S\n"},
      {"", "PATH=%S:\n"},
  };
  for (const auto& c : cases) {
    Sandbox sb;
    const auto shims = sb.project / ".velk" / "shims";
    sb.script("claude", "echo \"PATH=$PATH\"\n", shims);
    sb.env["PATH"] = c.path;
    writeFile(sb.project / "velk.yaml", "provider: claude\nmode: isolated\n");
    sb.markPlaced();
    std::string seen = c.seen;
    seen.replace(seen.find("%S"), 2, shims.string());

    const auto r = sb.velk({});
    EXPECT_EQ(r.out, kHeading + "  OK  provider: claude\n" + kLaunching + seen);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
  }
}

}  // namespace
}  // namespace velk::test
