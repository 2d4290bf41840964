// The POSIX forms of the platform rules that the Windows build spells differently (see
// tests/windows/platform_test.cpp for those).

#include <gtest/gtest.h>
#include <signal.h>

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "platform/env.h"
#include "platform/process.h"
#include "platform/signals.h"
#include "process_watch.h"
#include "unit/portable.h"

namespace velk::platform {
namespace {

using namespace std::chrono_literals;

using test::endsSoon;
using test::readPid;

TEST(PosixEnv, PathEntryAndReductionAreCaseSensitive) {
  struct Case {
    const char* entry;
    bool path;
  };
  for (const auto& tc : {Case{"PATH=/bin", true}, Case{"PATH=", true}, Case{"Path=/bin", false},
                         Case{"PATHEXT=.exe", false}, Case{"MYPATH=/bin", false}}) {
    EXPECT_EQ(isPathEntry(tc.entry), tc.path) << tc.entry;
  }
  struct Reduce {
    EnvList in, want;
  };
  const Reduce cases[] = {
      {{"A=1", "B=2", "A=3"}, {"A=3", "B=2"}},
      {{"Path=x", "PATH=y", "path=z"}, {"Path=x", "PATH=y", "path=z"}},
      {{}, {}},  // nothing added: SYSTEMROOT is a Windows matter
  };
  for (const auto& tc : cases) EXPECT_EQ(reduceEnv(tc.in), tc.want);
}

// Setting a variable leaves no other copy of its name, in any position, to win over it.
TEST(PosixEnv, SetAndUnsetTakeEveryCopyOfTheName) {
  struct Case {
    const char* what;
    EnvList in, want;
  };
  const Case set[] = {
      {"appended when absent", {"A=1"}, {"A=1", "KEY=v"}},
      {"in the place of the first, later copies dropped", {"KEY=a", "B=2", "KEY=b", "KEY"}, {"KEY=v", "B=2"}},
      {"other letter case is another variable", {"key=a", "Key=b"}, {"key=a", "Key=b", "KEY=v"}},
      {"a longer or shorter name is another variable", {"KEYS=x", "KE=y"}, {"KEYS=x", "KE=y", "KEY=v"}},
      {"empty list", {}, {"KEY=v"}},
  };
  for (const auto& c : set) EXPECT_EQ(setEnvVar(c.in, "KEY", "v"), c.want) << c.what;
  // reduceEnv (the child's start) lets the later copy win: after setEnvVar there is none.
  EXPECT_EQ(reduceEnv(setEnvVar({"KEY=a", "KEY=b"}, "KEY", "v")), EnvList{"KEY=v"});

  EXPECT_EQ(unsetEnvVars({"A=1", "B=2", "A=3", "a=4", "AB=5", "B"}, {"A", "B"}), (EnvList{"a=4", "AB=5"}));
  EXPECT_EQ(unsetEnvVars({"A=1"}, {}), EnvList{"A=1"});
  EXPECT_TRUE(sameEnvName("PATH", "PATH"));
  EXPECT_FALSE(sameEnvName("PATH", "Path"));
  EXPECT_EQ(envEntryName("A=b=c"), "A");
  EXPECT_EQ(envEntryName("NOVALUE"), "NOVALUE");
}

TEST(PosixProcess, ShellCommandRunsThroughSh) {
  struct Case {
    const char* command;
    const char* out;
    int exitCode;
    const char* describe;
  };
  const Case cases[] = {
      {"echo \"a b\" 'c'", "a b c\n", 0, ""},
      {"printf one; echo two >&2; exit 3", "one", 3, "exit status 3"},
      {"kill -9 $$", "", -1, "signal: killed"},
  };
  for (const auto& tc : cases) {
    RunOptions o;
    o.argv = {"/nonexistent/ignored"};
    auto r = runShellCommand(tc.command, o);
    ASSERT_TRUE(r.has_value()) << r.error().message();
    EXPECT_EQ(r->out, tc.out) << tc.command;
    EXPECT_EQ(r->exitCode, tc.exitCode) << tc.command;
    EXPECT_EQ(describeExit(*r), tc.describe) << tc.command;
  }
}

// The answer counts when the program exits: a process it left behind holding the pipes does not
// hold velk (the time limit here is only a guard; before, the run took all of it and failed).
TEST(PosixProcess, OutputCountsWhenTheChildExitsThoughItsChildHoldsThePipes) {
  for (const bool ownGroup : {false, true}) {
    RunOptions o;
    o.timeout = 20s;
    o.ownProcessGroup = ownGroup;
    auto r = runShellCommand("printf '{\"email\":\"bg@x\"}'; echo warn >&2; sleep 30 & exit 0", o);
    ASSERT_TRUE(r.has_value()) << r.error().message();
    EXPECT_FALSE(r->timedOut);
    EXPECT_TRUE(r->success()) << describeExit(*r);
    EXPECT_EQ(r->out, "{\"email\":\"bg@x\"}");
    EXPECT_EQ(r->err, "warn\n");
  }
  // Without a time limit too; and output the exited child wrote in bulk is read in full.
  RunOptions o;
  auto r = runShellCommand("head -c 300000 /dev/zero; sleep 30 & exit 3", o);
  ASSERT_TRUE(r.has_value()) << r.error().message();
  EXPECT_EQ(r->exitCode, 3);
  EXPECT_EQ(r->out, std::string(300000, '\0'));
}

// On its time limit the child's whole group goes, not only the child; without a group of its
// own only the child is killed (the provider's launch never asks for a group).
TEST(PosixProcess, TimeLimitEndsTheWholeGroup) {
  testsupport::ScratchDir dir{"velk-group-"};
  const auto pidFile = dir.path / "pid";
  for (const bool ownGroup : {true, false}) {
    std::filesystem::remove(pidFile);
    RunOptions o;
    o.timeout = 300ms;
    o.ownProcessGroup = ownGroup;
    o.out = Stream::Null;
    o.err = Stream::Null;
    auto r = runShellCommand("sleep 60 & echo $! > '" + pidFile.string() + "'; wait", o);
    ASSERT_TRUE(r.has_value()) << r.error().message();
    EXPECT_TRUE(r->timedOut);
    EXPECT_EQ(describeExit(*r), "signal: killed");
    const pid_t left = readPid(pidFile);
    ASSERT_GT(left, 0);
    if (ownGroup) {
      EXPECT_TRUE(endsSoon(left)) << "the background sleep outlived the time limit";
    } else {
      EXPECT_EQ(::kill(left, 0), 0) << "only the child was to be killed";
      ::kill(left, SIGKILL);
    }
  }
}

// An ending signal while a child's group runs kills that group, hands the signal on to what was
// there before, and from then on no group starts: a probe whose child was just killed would
// otherwise try its next argument, and that child would outlive velk. In a child process, since
// the refusal lasts as long as the process.
TEST(PosixProcess, EndingSignalEndsTheGroupsAndStartsNoMore) {
  testsupport::ScratchDir dir{"velk-ending-"};
  const auto pidFile = dir.path / "pid";
  const auto marker = dir.path / "started";
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    static volatile sig_atomic_t noted = 0;
    struct sigaction note {};
    note.sa_handler = [](int) { noted = 1; };
    sigemptyset(&note.sa_mask);
    ::sigaction(SIGTERM, &note, nullptr);
    Result<RunResult> waited = fail(Error("not run"));
    std::thread prober([&] {
      RunOptions o;
      o.ownProcessGroup = true;
      o.timeout = 60s;
      waited = runShellCommand("sleep 60 & echo $! > '" + pidFile.string() + "'; wait", o);
    });
    while (readPid(pidFile) <= 0) std::this_thread::sleep_for(10ms);
    ::kill(::getpid(), SIGTERM);
    prober.join();
    RunOptions o;
    o.ownProcessGroup = true;
    const auto next = runShellCommand("echo > '" + marker.string() + "'", o);
    int code = 0;
    if (!waited || waited->signal != SIGKILL) code |= 1;  // the waited-for group was killed
    if (!noted) code |= 2;                                // the earlier handler got the signal
    if (next || std::filesystem::exists(marker)) code |= 4;  // nothing new started
    ::_exit(code);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 0);
  const pid_t left = readPid(pidFile);
  ASSERT_GT(left, 0);
  EXPECT_TRUE(endsSoon(left)) << "the background sleep outlived the signal";
}

// The signal masks a child starts with, as its /proc status shows them (hexadecimal bit sets).
struct ChildSignals {
  unsigned long long ignored = 0, caught = 0, blocked = 0;
};
ChildSignals childSignals(bool ownGroup) {
  RunOptions o;
  o.argv = {"/bin/cat", "/proc/self/status"};
  o.ownProcessGroup = ownGroup;
  auto r = run(o);
  EXPECT_TRUE(r && r->success());
  ChildSignals s;
  if (!r) return s;
  const auto field = [&](const std::string& name) {
    const auto at = r->out.find("\n" + name + ":\t");
    return at == std::string::npos ? ~0ull : std::stoull(r->out.substr(at + name.size() + 3), nullptr, 16);
  };
  s.ignored = field("SigIgn");
  s.caught = field("SigCgt");
  s.blocked = field("SigBlk");
  return s;
}
constexpr unsigned long long bit(int sig) { return 1ull << (sig - 1); }

// A child starts with nothing blocked and velk's own handling undone: the signals velk handles
// or ignores for itself (Ctrl+C while the provider runs, SIGPIPE) at their default, while a
// signal velk was itself started with ignored (nohup's SIGHUP) stays ignored, in and out of a
// group of its own.
TEST(PosixProcess, ChildStartsWithDefaultSignalsButInheritedIgnores) {
  struct sigaction ign {}, oldHup {}, oldPipe {};
  ign.sa_handler = SIG_IGN;
  sigemptyset(&ign.sa_mask);
  ::sigaction(SIGHUP, &ign, &oldHup);
  ::sigaction(SIGPIPE, &ign, &oldPipe);
  sigset_t blockTerm, savedMask;
  sigemptyset(&blockTerm);
  sigaddset(&blockTerm, SIGTERM);
  ::pthread_sigmask(SIG_BLOCK, &blockTerm, &savedMask);
  for (const bool ownGroup : {false, true}) {
    SCOPED_TRACE(ownGroup);
    {
      const InterruptsAfterCleanup handled;  // velk's handler on the ending signals
      const InterruptsIgnored ignoring;       // and SIGINT, SIGQUIT ignored
      const ChildSignals s = childSignals(ownGroup);
      EXPECT_EQ(s.blocked, 0u);
      EXPECT_EQ(s.caught, 0u);
      EXPECT_EQ(s.ignored & (bit(SIGINT) | bit(SIGQUIT) | bit(SIGPIPE) | bit(SIGTERM)), 0u);
      EXPECT_NE(s.ignored & bit(SIGHUP), 0u);
    }
    const ChildSignals s = childSignals(ownGroup);
    EXPECT_EQ(s.blocked, 0u);
    EXPECT_EQ(s.ignored & bit(SIGPIPE), 0u);
    EXPECT_NE(s.ignored & bit(SIGHUP), 0u);
  }
  ::pthread_sigmask(SIG_SETMASK, &savedMask, nullptr);
  ::sigaction(SIGHUP, &oldHup, nullptr);
  ::sigaction(SIGPIPE, &oldPipe, nullptr);
}

// A child printing without end keeps only the first bytes and is never blocked by a full pipe.
TEST(PosixProcess, CapturedOutputIsBounded) {
  RunOptions o;
  o.err = Stream::ToStdout;
  auto r = runShellCommand("echo 'tool 1.2.3'; head -c 3000000 /dev/zero; echo done >&2", o);
  ASSERT_TRUE(r.has_value()) << r.error().message();
  EXPECT_TRUE(r->success());
  ASSERT_EQ(r->out.size(), kCaptureLimit);
  EXPECT_TRUE(r->out.starts_with("tool 1.2.3\n"));

  o.err = Stream::Capture;
  o.captureLimit = 4;
  r = runShellCommand("echo 123456789; echo abcdefgh >&2", o);
  ASSERT_TRUE(r.has_value()) << r.error().message();
  EXPECT_EQ(r->out, "1234");
  EXPECT_EQ(r->err, "abcd");

  // Endless output: the time limit ends it, with the first bytes kept.
  o.captureLimit = kCaptureLimit;
  o.ownProcessGroup = true;
  o.timeout = 500ms;
  r = runShellCommand("exec yes 'tool 2.0.0'", o);
  ASSERT_TRUE(r.has_value()) << r.error().message();
  EXPECT_TRUE(r->timedOut);
  EXPECT_EQ(r->out.size(), kCaptureLimit);
  EXPECT_TRUE(r->out.starts_with("tool 2.0.0\ntool 2.0.0\n"));
}

}  // namespace
}  // namespace velk::platform
