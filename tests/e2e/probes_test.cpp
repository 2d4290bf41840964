// The probes of a check run side by side: fake tools write down when each of their runs started
// and ended, and the tests read the overlap from those times (never from how long velk took).

#include <gtest/gtest.h>
#include <sched.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "e2e/support/sandbox.h"
#include "e2e/support/texts.h"
#include "process_watch.h"

namespace velk::test {
namespace {

// How many probes velk runs at once, as its manual gives it: at most 32, and four per processor
// this process may run on. The manual's lower bound under tight limits on files, processes or
// memory does not apply: the suite runs with ordinary limits.
int documentedBound() {
  cpu_set_t cpus;
  CPU_ZERO(&cpus);
  const int processors = ::sched_getaffinity(0, sizeof cpus, &cpus) == 0 ? CPU_COUNT(&cpus) : 1;
  return std::min(32, 4 * std::max(processors, 1));
}

struct ProbeRun {
  std::string tool, arg;
  std::int64_t start = 0, end = 0;  // nanoseconds since the epoch
};

// A tool that writes "NAME ARG start end" to `log` around a sleep of `seconds`, and answers only
// to `answersTo` (the others fail), with "NAME 1.2.3".
std::string timedTool(const std::string& name, const fs::path& log, const std::string& seconds,
                      const std::string& answersTo) {
  return "s=$(date +%s%N)\nsleep " + seconds + "\necho \"" + name + " $1 $s $(date +%s%N)\" >> '" + log.string() +
         "'\n[ \"$1\" = " + answersTo + " ] || exit 1\necho '" + name + " 1.2.3'\n";
}

std::vector<ProbeRun> readRuns(const fs::path& log) {
  std::vector<ProbeRun> runs;
  std::istringstream in(readFile(log));
  for (ProbeRun r; in >> r.tool >> r.arg >> r.start >> r.end;) runs.push_back(r);
  return runs;
}

// The most runs that were going on at one moment.
int mostAtOnce(const std::vector<ProbeRun>& runs) {
  std::vector<std::pair<std::int64_t, int>> events;
  for (const auto& r : runs) {
    events.emplace_back(r.start, +1);
    events.emplace_back(r.end, -1);
  }
  std::sort(events.begin(), events.end());  // an end before a start at the same moment
  int now = 0, most = 0;
  for (const auto& [at, change] : events) most = std::max(most, now += change);
  return most;
}

// Each tool answers only its second argument, after a second per run: the tools' runs overlap,
// while one tool's "--version", "-V" still come one after another; the report is the
// one a check one tool at a time prints, in file order.
TEST(Probes, RunSideBySideWithEachToolsArgumentsInOrder) {
  Sandbox sb;
  sb.useSystem({"date", "sleep"});
  sb.script("claude", "echo launched\n");
  const auto log = sb.root / "runs";
  const std::vector<std::string> tools = {"alpha", "beta", "gamma", "delta"};
  std::string file = "provider: claude\ntools:\n";
  for (const auto& t : tools) {
    sb.script(t, timedTool(t, log, "1", "-V"));
    file += "- name: " + t + "\n  version: '>=1'\n";
  }
  writeFile(sb.project / "velk.yaml", file);

  const auto r = sb.velk({});
  EXPECT_EQ(r.out, kHeading +
                       "  OK  provider: claude\n"
                       "  OK  alpha v1.2.3 (>=1)\n"
                       "  OK  beta v1.2.3 (>=1)\n"
                       "  OK  gamma v1.2.3 (>=1)\n"
                       "  OK  delta v1.2.3 (>=1)\n"
                       "\nAll checks passed! Launching provider...\nlaunched\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);

  const auto runs = readRuns(log);
  ASSERT_EQ(runs.size(), 8u) << readFile(log);
  std::map<std::string, std::vector<ProbeRun>> byTool;
  for (const auto& run : runs) byTool[run.tool].push_back(run);
  for (const auto& t : tools) {
    const auto& own = byTool[t];
    ASSERT_EQ(own.size(), 2u) << t;
    EXPECT_EQ(own[0].arg + " " + own[1].arg, "--version -V") << t;
    EXPECT_LE(own[0].end, own[1].start) << t;
  }
  // Every tool's first run had started before any of them ended.
  std::int64_t lastStart = 0, firstEnd = INT64_MAX;
  for (const auto& t : tools) {
    lastStart = std::max(lastStart, byTool[t][0].start);
    firstEnd = std::min(firstEnd, byTool[t][0].end);
  }
  EXPECT_LT(lastStart, firstEnd) << readFile(log);
}

// More tools than the bound, yet never more than the bound at once; and that many did run together.
// Each run waits until the bound's worth of runs have started (or a generous guard has passed),
// so that the overlap does not hang on how fast a loaded machine starts them. The bound is the
// one the manual gives for this machine's processors.
TEST(Probes, AtMostTheBoundAtOnce) {
  Sandbox sb;
  sb.useSystem({"date", "sleep", "wc"});
  const auto log = sb.root / "runs", starts = sb.root / "starts";
  const int bound = documentedBound();
  const int tools = bound + 4;
  std::string file = "provider: claude\ntools:\n";
  std::string expected = kHeading + "  FAIL  provider: claude — not found\n";
  for (int i = 0; i < tools; ++i) {
    const std::string name = "t" + std::to_string(i);
    sb.script(name, "s=$(date +%s%N)\necho >> '" + starts.string() + "'\ni=0\n"
                    "while [ \"$(wc -l < '" + starts.string() + "')\" -lt " + std::to_string(bound) +
                    " ] && [ $i -lt 1200 ]; do sleep 0.05; i=$((i+1)); done\n"
                    "echo \"" + name + " $1 $s $(date +%s%N)\" >> '" + log.string() + "'\necho '" + name + " 1.2.3'\n");
    file += "- name: " + name + "\n  version: '>=1'\n";
    expected += "  OK  " + name + " v1.2.3 (>=1)\n";
  }
  writeFile(sb.project / "velk.yaml", file);
  const auto r = sb.velk({"check"});
  EXPECT_EQ(r.out, expected + "\nSome items are missing or outdated. Run 'velk install' to fix.\n");
  EXPECT_EQ(r.status, 1);
  const auto runs = readRuns(log);
  ASSERT_EQ(runs.size(), static_cast<std::size_t>(tools)) << readFile(log);
  EXPECT_EQ(mostAtOnce(runs), bound) << readFile(log);
}

// Ended while several probes run, velk ends every probe's group, not just one.
TEST(Probes, EndingVelkEndsEveryProbeItWaitsFor) {
  Sandbox sb;
  sb.useSystem({"sleep"});
  sb.script("claude", "echo launched\n");
  std::string file = "provider: claude\ntools:\n";
  std::string waitAll;
  std::vector<fs::path> pids;
  for (int i = 0; i < 3; ++i) {
    const std::string name = "hang" + std::to_string(i);
    pids.push_back(sb.root / (name + ".pid"));
    sb.script(name, "sleep 300 &\necho $! > '" + pids.back().string() + "'\nwait\n");
    file += "- name: " + name + "\n  version: '>=1'\n";
    waitAll += "while [ ! -s '" + pids.back().string() + "' ]; do sleep 0.05; done\n";
  }
  writeFile(sb.project / "velk.yaml", file);
  const auto r = sb.run({"/bin/sh", "-c",
                         "'" + velkBinary() + "' & v=$!\n" + waitAll + "kill -TERM $v; wait $v; echo \"velk: $?\"\n"});
  EXPECT_EQ(r.out, "velk: 143\n");
  for (const auto& pid : pids) {
    const pid_t left = readPid(pid);
    ASSERT_GT(left, 0) << pid;
    EXPECT_TRUE(endsSoon(left)) << "a probe's child outlived velk: " << pid;
  }
}

// Tools that misbehave in every way a probe can, each in a project with well-behaved ones: each
// gets its own answer, in file order, from a probe with empty input, and nothing any probe
// started is still running once velk has returned.
TEST(Probes, HostileToolsGetTheirOwnAnswersAndLeaveNothingRunning) {
  Sandbox sb;
  sb.useSystem({"sleep", "yes", "head"});
  sb.script("claude", "echo 'claude 1.4.0'\n");
  sb.script("gh", "echo 'gh version 2.40.1'\n");
  const auto heldPid = sb.root / "held.pid", quietPid = sb.root / "quiet.pid", hungPid = sb.root / "hung.pid";
  struct Tool {
    std::string name, body, constraint, line;
  } tools[] = {
      // velk's own input holds "7": a probe that read it would answer 1.7.0
      {"reader", "read x\necho \"reader 1.${x:-0}.0\"\n", "=1.0.0", "  OK  reader v1.0.0 (=1.0.0)"},
      {"gh", "", ">=2", "  OK  gh v2.40.1 (>=2)"},
      {"flood", "yes 'flood 2.0.0' | head -c 8000000\n", ">=2", "  OK  flood v2.0.0 (>=2)"},
      // answers, and leaves a child that still holds the answer's pipe
      {"held", "sleep 300 &\necho $! > '" + heldPid.string() + "'\necho 'held 3.0.0'\n", ">=3",
       "  OK  held v3.0.0 (>=3)"},
      // answers, and leaves a child that holds nothing of velk's
      {"quiet", "sleep 300 >/dev/null 2>&1 &\necho $! > '" + quietPid.string() + "'\necho 'quiet 3.1.0'\n", ">=3",
       "  OK  quiet v3.1.0 (>=3)"},
      {"hung", "sleep 300 &\necho $! > '" + hungPid.string() + "'\nwait\n", ">=1",
       "  FAIL  hung — found but could not determine version (required >=1)"},
      // the provider is also a tool, probed as one
      {"claude", "", ">=1", "  OK  claude v1.4.0 (>=1)"},
      // listed twice: each entry judged by its own constraint
      {"gh", "", ">=3", "  FAIL  gh — version 2.40.1, required >=3"},
  };
  std::string file = "provider: claude\ntools:\n", report;
  for (const auto& t : tools) {
    if (!t.body.empty()) sb.script(t.name, t.body);
    file += "- name: " + t.name + "\n  version: '" + t.constraint + "'\n";
    report += t.line + "\n";
  }
  writeFile(sb.project / "velk.yaml", file);
  // Short for the probe that hangs, yet long enough for the others to answer on a busy machine.
  sb.env["VELK_TEST_VERSION_PROBE_TIMEOUT_MS"] = "3000";

  const auto r = sb.run({"/bin/sh", "-c", "echo 7 | '" + velkBinary() + "' check"});
  EXPECT_EQ(r.out, kHeading + "  OK  provider: claude\n" + report +
                       "\nSome items are missing or outdated. Run 'velk install' to fix.\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 1);
  for (const auto& pid : {heldPid, quietPid, hungPid}) {
    const pid_t left = readPid(pid);
    ASSERT_GT(left, 0) << pid;
    EXPECT_TRUE(endsSoon(left)) << "a probe's child outlived velk: " << pid;
  }
}

// Each signal that ends velk, while more probes hang than run at once: velk ends by that
// signal, every probe group it started ends with it, and none is started after.
TEST(Probes, EachEndingSignalEndsEveryHungProbe) {
  Sandbox sb;
  sb.useSystem({"sleep", "env", "cat", "wc"});
  std::string file = "provider: claude\ntools:\n";
  const auto pids = sb.root / "pids";
  for (int i = 0; i < 40; ++i) {
    const std::string name = "hang" + std::to_string(i);
    sb.script(name, "echo $$ >> '" + pids.string() + "'\nsleep 300 &\necho $! >> '" + pids.string() + "'\nwait\n");
    file += "- name: " + name + "\n  version: '>=1'\n";
  }
  writeFile(sb.project / "velk.yaml", file);
  const int bound = documentedBound();
  for (const auto& [signal, status] : {std::pair{"INT", 130}, {"TERM", 143}, {"HUP", 129}, {"QUIT", 131},
                                       {"ALRM", 142}, {"USR1", 138}, {"USR2", 140}}) {
    SCOPED_TRACE(signal);
    fs::remove(pids);
    // A background job of a shell without job control ignores SIGINT and SIGQUIT: velk gets the
    // default.
    const auto r = sb.run({"/bin/sh", "-c",
                           "env --default-signal=INT,QUIT '" + velkBinary() + "' check >/dev/null & v=$!\n"
                           "while [ \"$(cat '" + pids.string() + "' 2>/dev/null | wc -l)\" -lt " + std::to_string(2 * bound) +
                           " ]; do sleep 0.05; done\n"
                           "kill -" + std::string(signal) + " $v; wait $v; echo \"velk: $?\"\n"});
    EXPECT_EQ(r.out, "velk: " + std::to_string(status) + "\n");
    std::istringstream in(readFile(pids));
    int seen = 0;
    for (pid_t pid; in >> pid; ++seen) EXPECT_TRUE(endsSoon(pid)) << "left running: " << pid;
    // The bound's worth of probes, each a shell and its child; none started after the signal.
    EXPECT_EQ(seen, 2 * bound);
  }
}

}  // namespace
}  // namespace velk::test
