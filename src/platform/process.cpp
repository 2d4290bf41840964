#include "platform/process.h"

// The Windows form lives in process_win.cpp.
#ifndef _WIN32

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <string_view>
#include <thread>

#include "base/strings.h"
#include "platform/groups.h"
#include "platform/signals.h"
#include "platform/spawn.h"

namespace velk::platform {
namespace {

// Closes on every path.
struct Fd {
  int fd = -1;
  Fd() = default;
  explicit Fd(int f) : fd(f) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { reset(); }
  void reset() {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
};

struct Pipe {
  Fd read, write;
  bool open() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return false;
    read.fd = fds[0];
    write.fd = fds[1];
    return true;
  }
};

std::vector<char*> cStrings(const std::vector<std::string>& v) {
  std::vector<char*> out;
  out.reserve(v.size() + 1);
  for (const auto& s : v) out.push_back(const_cast<char*>(s.c_str()));
  out.push_back(nullptr);
  return out;
}

// A captured pipe and the text kept from it.
struct Capture {
  int fd;
  std::string* into;
  // Keeps what fits under `limit`; the rest has been read, which is all the child needs.
  void keep(std::string_view data, std::size_t limit) const {
    if (into->size() < limit) into->append(data.substr(0, limit - into->size()));
  }
};

// A descriptor that becomes readable when the process ends; -1 when the kernel has none.
int openPidFd(pid_t pid) {
#ifdef SYS_pidfd_open
  const long fd = ::syscall(SYS_pidfd_open, pid, 0);
  if (fd >= 0) {
    ::fcntl(static_cast<int>(fd), F_SETFD, FD_CLOEXEC);
    return static_cast<int>(fd);
  }
#else
  (void)pid;
#endif
  return -1;
}

// Whether the child has ended (waiting for that when `block`), leaving it unreaped: while its
// zombie stands, its pid, and so the id of the group it leads, cannot go to another process.
Result<bool> hasEnded(pid_t pid, bool block) {
  for (;;) {
    siginfo_t info{};
    if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT | (block ? 0 : WNOHANG)) == 0) {
      return info.si_pid == pid;
    }
    if (errno != EINTR) return fail(osError("wait", errno));
  }
}

// Reaps the child, waiting as long as it runs.
Result<int> waitFor(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) != pid) {
    if (errno != EINTR) return fail(osError("wait", errno));
  }
  return status;
}

void setExit(RunResult& result, int status) {
  if (WIFEXITED(status)) {
    result.exitCode = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    result.signal = WTERMSIG(status);
  }
}

// Failures to start for want of what velk itself has (descriptors, processes, memory) are velk's
// own, not the program's: they carry the Resource kind.
bool isResourceErrno(int err) { return err == EMFILE || err == ENFILE || err == EAGAIN || err == ENOMEM; }

Error startError(std::string_view op, std::string_view what, int err) {
  Error e = what.empty() ? osError(op, err) : osError(op, what, err);
  return isResourceErrno(err) ? Error(e.message(), ErrorKind::Resource) : e;
}

// Keeps a started child in the registry until it is reaped.
struct ChildEntry {
  pid_t pid = 0;
  ~ChildEntry() {
    if (pid > 0) ChildRegistry::remove(pid);
  }
};

extern "C" char** environ;

// What the child is started with: where its standard streams go (a pipe velk reads, /dev/null
// or velk's own), its working directory, its arguments and environment.
struct ChildSetup {
  Pipe outPipe, errPipe;
  ChildPlan plan;
  std::optional<std::string> cwd;
  EnvList env;
  std::vector<char*> argv, envp;  // point into options.argv and env
};

int streamFor(Stream how, int pipeFd) {
  switch (how) {
    case Stream::Inherit: return kKeepStream;
    case Stream::Null: return kNullStream;
    case Stream::Capture: return pipeFd;
    case Stream::ToStdout: return kAsStdout;
  }
  return kKeepStream;
}

// Fills `setup` from the options; fails only when a pipe cannot be made.
Result<void> prepareChild(const RunOptions& options, ChildSetup& setup) {
  if (options.out == Stream::Capture && !setup.outPipe.open()) return fail(startError("pipe", "", errno));
  if (options.err == Stream::Capture && !setup.errPipe.open()) return fail(startError("pipe", "", errno));
  ChildPlan& plan = setup.plan;
  plan.in = options.in == Stream::Null ? kNullStream : kKeepStream;
  plan.out = streamFor(options.out == Stream::ToStdout ? Stream::Inherit : options.out, setup.outPipe.write.fd);
  plan.err = streamFor(options.err, setup.errPipe.write.fd);
  if (options.cwd) {
    setup.cwd = options.cwd->string();
    plan.cwd = setup.cwd->c_str();
  }
  plan.ownGroup = options.ownProcessGroup;
  setup.argv = cStrings(options.argv);
  plan.program = setup.argv.front();
  plan.argv = setup.argv.data();
  if (options.env) {
    setup.env = reduceEnv(*options.env);
    setup.envp = cStrings(setup.env);
    plan.envp = setup.envp.data();
  } else {
    // velk's own, as it is: nothing to copy.
    plan.envp = environ;
  }
  return {};
}

// Starts the child and arms `onSignal` with its group. The start and the child's entry in the
// registry (kept there by `entry` until it is reaped) happen under one lock, so that the sweep
// of leftovers never takes a child just started for one.
Result<pid_t> startChild(const RunOptions& options, ChildSetup& setup, GroupOnSignal* onSignal, ChildEntry& entry) {
  pid_t pid = 0;
  int rc = 0;
  {
    const ChildRegistry::Hold hold;
    rc = spawnChild(setup.plan, pid);
    if (rc == 0) ChildRegistry::add(entry.pid = pid, hold);
  }
  if (onSignal != nullptr) onSignal->arm(rc == 0 ? pid : 0);
  // velk's copies of the write ends must go, or the pipes never report their end.
  setup.outPipe.write.reset();
  setup.errPipe.write.reset();
  if (rc != 0) return fail(startError("fork/exec", options.argv.front(), rc));
  return pid;
}

// Reads the captured pipes (`outFd`, `errFd`, -1 when not captured) into `result` until the child
// has exited and the pipes end or kExitGrace has passed since, or until the time limit passes
// and the child is killed. Leaves the child unreaped.
Result<void> collectOutput(pid_t pid, const RunOptions& options, int outFd, int errFd, RunResult& result) {
  std::vector<Capture> sources;
  if (outFd >= 0) sources.push_back({outFd, &result.out});
  if (errFd >= 0) sources.push_back({errFd, &result.err});

  // Nothing to read and no time limit: the child's end is all there is to wait for.
  if (sources.empty() && !options.timeout) {
    if (auto ended = hasEnded(pid, /*block=*/true); !ended) return fail(ended.error());
    return {};
  }

  // The child's end, as something poll() can wait for beside the pipes. Without it (a kernel
  // before 5.3) the child is looked at every few milliseconds.
  Fd exitFd(openPidFd(pid));
  using Clock = std::chrono::steady_clock;
  const auto deadline = options.timeout ? Clock::now() + *options.timeout : Clock::time_point::max();
  auto graceEnd = Clock::time_point::max();
  // The child is reaped only after the loop: until then the group id is still its own.
  bool exited = false;
  char buf[65536];
  for (;;) {
    if (!exited) {
      auto ended = hasEnded(pid, /*block=*/false);
      if (!ended) return fail(ended.error());
      if (*ended) {
        exited = true;
        graceEnd = Clock::now() + kExitGrace;
      }
    }
    const auto now = Clock::now();
    if (exited && (sources.empty() || now >= graceEnd)) break;
    if (!exited && now >= deadline) {
      ::kill(options.ownProcessGroup ? -pid : pid, SIGKILL);
      result.timedOut = true;
      // Stop reading: a process the child started may still hold the pipes open, and waiting
      // for it to end would undo the time limit.
      break;
    }

    std::vector<pollfd> pfds;
    for (const auto& s : sources) pfds.push_back({s.fd, POLLIN, 0});
    const bool watchExit = !exited && exitFd.fd >= 0;
    if (watchExit) pfds.push_back({exitFd.fd, POLLIN, 0});
    auto until = exited ? graceEnd : deadline;
    if (!exited && exitFd.fd < 0) until = std::min(until, now + std::chrono::milliseconds(5));
    int waitMs = -1;
    if (until != Clock::time_point::max()) {
      // Rounded up, so that a wake-up never comes just before the moment it waits for.
      waitMs = static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(until - now).count());
    }
    const int n = ::poll(pfds.data(), pfds.size(), waitMs);
    if (n < 0) {
      if (errno == EINTR) continue;
      // Cannot wait for the pipes any more: what was read is all there is.
      if (auto ended = hasEnded(pid, /*block=*/true); !ended) return fail(ended.error());
      break;
    }
    for (std::size_t i = sources.size(); i-- > 0;) {
      if (pfds[i].revents == 0) continue;
      const ssize_t got = ::read(pfds[i].fd, buf, sizeof buf);
      if (got > 0) {
        sources[i].keep(std::string_view(buf, static_cast<std::size_t>(got)), options.captureLimit);
      } else if (got == 0 || errno != EINTR) {
        sources.erase(sources.begin() + static_cast<std::ptrdiff_t>(i));
      }
    }
  }
  return {};
}

// Every run ends here, its child not reaped before: what the child left running in its group
// (a background job, a server that kept the group) ends with it, so that a probe leaves nothing
// behind; while the child's zombie stands, the id names its group and no other.
Result<RunResult> finish(pid_t pid, const ProbeWatch* watch, RunResult result) {
  if (watch != nullptr) {
    ::kill(-pid, SIGKILL);
    watch->forget(pid);
  }
  auto status = waitFor(pid);
  if (!status) return fail(status.error());
  setExit(result, *status);
  return result;
}

Result<RunResult> runOnce(const RunOptions& options) {
  if (options.argv.empty()) return fail(Error("run: no program given"));
  ChildSetup setup;
  if (auto prepared = prepareChild(options, setup); !prepared) return fail(prepared.error());

  std::optional<InterruptsIgnored> interrupts;
  if (options.ignoreInterrupts) interrupts.emplace();
  // A child in a group of its own is velk's to end, whenever and however velk ends.
  int watchErr = 0;
  const std::optional<ProbeWatch> watch = options.ownProcessGroup ? ProbeWatch::start(watchErr) : std::nullopt;
  if (options.ownProcessGroup) {
    if (!watch) return fail(startError("fork/exec", options.argv.front(), watchErr));
    setup.plan.guardFd = watch->guardFd();
  }
  // Blocked from before the start until the group is armed, so that no signal can end velk in
  // between and leave the child running.
  BlockEndingSignals blocked;
  std::optional<GroupOnSignal> onSignal;
  if (options.ownProcessGroup) {
    onSignal.emplace();
    if (onSignal->refused()) return fail(Error("run: " + options.argv.front() + ": not started, velk is ending"));
  } else {
    blocked.release();
  }
  ChildEntry entry;
  auto pid = startChild(options, setup, onSignal ? &*onSignal : nullptr, entry);
  blocked.release();
  if (!pid) return fail(pid.error());

  RunResult result;
  if (auto collected = collectOutput(*pid, options, setup.outPipe.read.fd, setup.errPipe.read.fd, result);
      !collected) {
    return fail(collected.error());
  }
  return finish(*pid, watch ? &*watch : nullptr, std::move(result));
}

}  // namespace

ProbeBatch::ProbeBatch() { openProbeBatch(); }

ProbeBatch::~ProbeBatch() { closeProbeBatch(); }

Result<RunResult> run(const RunOptions& options) {
  // A start that fails for want of descriptors or processes is tried again for a while: the
  // probes running beside this one give theirs back as they end.
  constexpr auto kGiveUpAfter = std::chrono::seconds(2);
  auto pause = std::chrono::milliseconds(10);
  for (std::chrono::milliseconds waited{0};; waited += pause, pause = std::min(pause * 2, std::chrono::milliseconds(200))) {
    auto r = runOnce(options);
    if (r || !r.error().is(ErrorKind::Resource) || waited >= kGiveUpAfter) return r;
    std::this_thread::sleep_for(pause);
  }
}

Result<RunResult> runShellCommand(std::string_view command, RunOptions options) {
  options.argv = {"/bin/sh", "-c", std::string(command)};
  return run(options);
}

std::string describeExit(const RunResult& result) {
  if (result.signal != 0) {
    std::string name = strsignal(result.signal);
    if (!name.empty()) name = toLowerAscii(name.substr(0, 1)) + name.substr(1);
    return "signal: " + name;
  }
  if (result.exitCode != 0) return "exit status " + std::to_string(result.exitCode);
  return {};
}

}  // namespace velk::platform

#endif  // !_WIN32
