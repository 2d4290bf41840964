#include "platform/process.h"

// The Windows form lives in process_win.cpp.
#ifndef _WIN32

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#ifdef __linux__
#include <dirent.h>
#include <sys/prctl.h>
#endif

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <cstdio>
#include <iterator>
#include <mutex>
#include <optional>
#include <set>
#include <string_view>
#include <thread>

#include "base/strings.h"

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

struct SpawnActions {
  posix_spawn_file_actions_t actions;
  SpawnActions() { posix_spawn_file_actions_init(&actions); }
  ~SpawnActions() { posix_spawn_file_actions_destroy(&actions); }
};

struct SpawnAttr {
  posix_spawnattr_t attr;
  SpawnAttr() { posix_spawnattr_init(&attr); }
  ~SpawnAttr() { posix_spawnattr_destroy(&attr); }
};

// Ignores SIGINT and SIGQUIT for its lifetime, restoring the earlier dispositions.
class InterruptsLeftToChild {
 public:
  explicit InterruptsLeftToChild(bool active) : active_(active) {
    if (!active_) return;
    struct sigaction ign {};
    ign.sa_handler = SIG_IGN;
    sigemptyset(&ign.sa_mask);
    sigaction(SIGINT, &ign, &oldInt_);
    sigaction(SIGQUIT, &ign, &oldQuit_);
  }
  ~InterruptsLeftToChild() {
    if (!active_) return;
    sigaction(SIGINT, &oldInt_, nullptr);
    sigaction(SIGQUIT, &oldQuit_, nullptr);
  }
  InterruptsLeftToChild(const InterruptsLeftToChild&) = delete;
  InterruptsLeftToChild& operator=(const InterruptsLeftToChild&) = delete;

 private:
  bool active_;
  struct sigaction oldInt_ {};
  struct sigaction oldQuit_ {};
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

// While children lead groups of their own, the signals that end velk (Ctrl+C reaches only the
// terminal's foreground group, which is velk's) end those groups first: otherwise a hung probe
// would outlive velk. The handler then restores what was there before and raises the signal
// again, so velk ends (or an earlier handler runs) as it would have without a child. Probes run
// side by side, so every running group has a slot of its own; the handler reads the slots
// without a lock, and the first waiter installs the handler and the last one removes it.
//
// Once the handler has run, no new group starts: between its kill and velk's end the other
// threads keep running, and a probe whose child was just killed would otherwise try its next
// argument and leave that child behind.
constexpr std::size_t kGroupSlots = 64;  // far more than probes run at once
constexpr pid_t kSlotTaken = -1;        // claimed, the child not started yet
std::atomic<pid_t> gGroups[kGroupSlots];
std::atomic<bool> gEnding{false};
static_assert(std::atomic<pid_t>::is_always_lock_free, "the signal handler reads the slots");
static_assert(std::atomic<bool>::is_always_lock_free, "the signal handler sets the flag");
constexpr int kEndingSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE, SIGALRM, SIGUSR1, SIGUSR2};
struct sigaction gPrevious[std::size(kEndingSignals)];
std::mutex gHandlerLock;  // guards gWaiters and gPrevious outside the handler
int gWaiters = 0;

void endGroupsAndReraise(int sig) {
  const int saved = errno;
  // Set before the slots are read: a start that claims a slot after the walk passed it sees
  // the flag (both are sequentially consistent) and does not start its child.
  gEnding.store(true);
  for (auto& slot : gGroups) {
    pid_t group = slot.load();
    // A slot taken but not armed belongs to a start under way on another thread, which has
    // these signals blocked and so arms (or frees) it in a moment: wait for its group.
    while (group == kSlotTaken) group = slot.load();
    if (group > 0) ::kill(-group, SIGKILL);
  }
  for (std::size_t i = 0; i < std::size(kEndingSignals); ++i) {
    if (kEndingSignals[i] == sig) sigaction(sig, &gPrevious[i], nullptr);
  }
  ::raise(sig);  // delivered once this handler returns, under the restored disposition
  errno = saved;
}

// The children run() has started and not yet reaped, on every thread. While a probe runs, velk
// is the child subreaper (Linux): what a probe leaves behind, even a process that left its group
// with setsid, comes to velk once its parent is gone, and is ended when the last probe ends. A
// child of velk that is not in this set can only be such a leftover. Starts and the sweep hold
// the lock, so that a child just started is never taken for one.
std::mutex gChildrenLock;
std::set<pid_t> gChildren;

#ifdef __linux__
// The parent of `pid` as /proc tells it, or 0.
pid_t parentOf(const char* pid) {
  char path[300];
  std::snprintf(path, sizeof path, "/proc/%s/stat", pid);
  FILE* f = std::fopen(path, "re");
  if (f == nullptr) return 0;
  char buf[512];
  const std::size_t n = std::fread(buf, 1, sizeof buf - 1, f);
  std::fclose(f);
  buf[n] = 0;
  // "PID (COMM) STATE PPID ...": the command may hold blanks and parentheses, the last ')' ends it.
  const char* close = std::strrchr(buf, ')');
  int ppid = 0;
  char state = 0;
  if (close == nullptr || std::sscanf(close + 1, " %c %d", &state, &ppid) != 2) return 0;
  return static_cast<pid_t>(ppid);
}

// Ends and reaps every child of velk that run() did not start: the leftovers of probes, which
// came to velk as the subreaper. Each round may hand velk the children of those it ended.
void endLeftovers() {
  const pid_t self = ::getpid();
  for (int round = 0; round < 1000; ++round) {
    std::vector<pid_t> leftovers;
    {
      const std::lock_guard lock(gChildrenLock);
      DIR* d = ::opendir("/proc");
      if (d == nullptr) return;
      while (const dirent* e = ::readdir(d)) {
        if (e->d_name[0] < '0' || e->d_name[0] > '9') continue;
        const pid_t pid = static_cast<pid_t>(std::atol(e->d_name));
        if (parentOf(e->d_name) == self && gChildren.count(pid) == 0) leftovers.push_back(pid);
      }
      ::closedir(d);
    }
    if (leftovers.empty()) return;
    for (pid_t pid : leftovers) {
      ::kill(-pid, SIGKILL);  // a leftover that made a group of its own (setsid) takes it along
      ::kill(pid, SIGKILL);
    }
    for (pid_t pid : leftovers) {
      int status = 0;
      while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
    }
  }
}
#endif

// From its construction until arm() the calling thread has the ending signals blocked: the
// handler then never runs on the thread that has yet to arm its slot (it would wait for itself),
// and a signal in between is handled once the group is known, so no child escapes it.
class GroupEnder {
 public:
  explicit GroupEnder(bool active) {
    if (!active) return;
    sigset_t ending;
    sigemptyset(&ending);
    for (int sig : kEndingSignals) sigaddset(&ending, sig);
    blocked_ = pthread_sigmask(SIG_BLOCK, &ending, &savedMask_) == 0;
    installHandler();
    // Taken only now: a taken slot must never wait for the lock, which a thread whose handler
    // waits for that slot may hold.
    for (std::size_t i = 0; i < kGroupSlots; ++i) {
      pid_t free = 0;
      if (gGroups[i].compare_exchange_strong(free, kSlotTaken)) {
        slot_ = &gGroups[i];
        break;
      }
    }
    if (gEnding.load()) {
      if (slot_ != nullptr) slot_->store(0);
      slot_ = nullptr;
      refused_ = true;
    }
  }
  // An ending signal came first: the child must not be started.
  bool refused() const { return refused_; }
  // The child's group, or 0 when it did not start (the slot is given back).
  void arm(pid_t group) {
    if (slot_ != nullptr) {
      slot_->store(group);
      if (group == 0) slot_ = nullptr;
    }
    unblock();
  }
  ~GroupEnder() {
    if (slot_ != nullptr) slot_->store(0);
    unblock();
    if (!counted_) return;
    const std::lock_guard lock(gHandlerLock);
    if (--gWaiters > 0) return;
    for (std::size_t i = 0; i < std::size(kEndingSignals); ++i) sigaction(kEndingSignals[i], &gPrevious[i], nullptr);
#ifdef __linux__
    endLeftovers();
    ::prctl(PR_SET_CHILD_SUBREAPER, 0, 0, 0, 0);
#endif
  }
  GroupEnder(const GroupEnder&) = delete;
  GroupEnder& operator=(const GroupEnder&) = delete;

 private:
  void installHandler() {
    const std::lock_guard lock(gHandlerLock);
    counted_ = true;
    if (gWaiters++ > 0) return;
#ifdef __linux__
    ::prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0);
#endif
    struct sigaction act {};
    act.sa_handler = endGroupsAndReraise;
    sigemptyset(&act.sa_mask);
    for (int sig : kEndingSignals) sigaddset(&act.sa_mask, sig);
    for (std::size_t i = 0; i < std::size(kEndingSignals); ++i) {
      struct sigaction previous {};
      sigaction(kEndingSignals[i], nullptr, &previous);
      gPrevious[i] = previous;
      // A signal velk ignores (SIGINT while a provider runs, say) stays ignored.
      if (previous.sa_handler != SIG_IGN) sigaction(kEndingSignals[i], &act, nullptr);
    }
  }

  void unblock() {
    if (blocked_) pthread_sigmask(SIG_SETMASK, &savedMask_, nullptr);
    blocked_ = false;
  }

  std::atomic<pid_t>* slot_ = nullptr;
  bool counted_ = false;
  bool blocked_ = false;
  bool refused_ = false;
  sigset_t savedMask_{};
};

// Failures to start for want of what velk itself has (descriptors, processes, memory) are velk's
// own, not the program's: they carry the Resource kind.
bool isResourceErrno(int err) { return err == EMFILE || err == ENFILE || err == EAGAIN || err == ENOMEM; }

Error startError(std::string_view op, std::string_view what, int err) {
  Error e = what.empty() ? osError(op, err) : osError(op, what, err);
  return isResourceErrno(err) ? Error(e.message(), ErrorKind::Resource) : e;
}

#ifdef __linux__
// Starts a probe as posix_spawn would, and beyond it asks the kernel to kill the probe when velk
// dies, even by SIGKILL, when its time limit dies with it (posix_spawn has no way to ask). Only
// async-signal-safe calls happen between fork and exec. Returns 0 or the errno of the failure,
// which the child reports through a pipe closed by a successful exec.
int forkExec(pid_t& pid, const RunOptions& o, int outWrite, int errWrite, const char* cwd, char* const argv[],
             char* const envp[]) {
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) return errno;
  const pid_t parent = ::getpid();
  const char* program = argv[0];
  // No handler of velk's may run in the child before exec: it would act for velk (remove its
  // temporary files, kill its probes). The mask is put back in both processes.
  sigset_t all, saved;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &saved);
  pid = ::fork();
  if (pid == 0) {
    for (int sig = 1; sig < NSIG; ++sig) {
      struct sigaction now {};
      if (sigaction(sig, nullptr, &now) != 0) continue;
      const bool defaulted = sig == SIGINT || sig == SIGQUIT || sig == SIGPIPE;
      if (defaulted || (now.sa_handler != SIG_DFL && now.sa_handler != SIG_IGN)) {
        struct sigaction def {};
        def.sa_handler = SIG_DFL;
        sigaction(sig, &def, nullptr);
      }
    }
    const auto failed = [&](int err) {
      while (::write(report[1], &err, sizeof err) < 0 && errno == EINTR) {
      }
      ::_exit(127);
    };
    if (::setpgid(0, 0) != 0) failed(errno);
    if (::prctl(PR_SET_PDEATHSIG, SIGKILL, 0, 0, 0) != 0) failed(errno);
    // velk may have died before the request was made: then nothing would send the signal.
    if (::getppid() != parent) ::_exit(127);
    const auto toNull = [&](int fd, int flags) {
      const int n = ::open("/dev/null", flags | O_CLOEXEC);
      if (n < 0 || ::dup2(n, fd) < 0) failed(errno);
    };
    if (o.in == Stream::Null) toNull(0, O_RDONLY);
    if (o.out == Stream::Null) toNull(1, O_WRONLY);
    if (o.out == Stream::Capture && ::dup2(outWrite, 1) < 0) failed(errno);
    if (o.err == Stream::Null) toNull(2, O_WRONLY);
    if (o.err == Stream::Capture && ::dup2(errWrite, 2) < 0) failed(errno);
    if (o.err == Stream::ToStdout && ::dup2(1, 2) < 0) failed(errno);
    if (cwd != nullptr && ::chdir(cwd) != 0) failed(errno);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    ::execve(program, argv, envp);
    failed(errno);
  }
  const int forkErr = pid < 0 ? errno : 0;
  pthread_sigmask(SIG_SETMASK, &saved, nullptr);
  ::close(report[1]);
  if (forkErr != 0) {
    ::close(report[0]);
    return forkErr;
  }
  int err = 0;
  ssize_t got;
  while ((got = ::read(report[0], &err, sizeof err)) < 0 && errno == EINTR) {
  }
  ::close(report[0]);
  if (got == static_cast<ssize_t>(sizeof err)) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return err != 0 ? err : ECHILD;
  }
  return 0;
}
#endif

// Keeps a started child in gChildren until it is reaped.
struct ChildEntry {
  pid_t pid = 0;
  ~ChildEntry() {
    if (pid <= 0) return;
    const std::lock_guard lock(gChildrenLock);
    gChildren.erase(pid);
  }
};

// What the child is started with: where its standard streams go (a pipe velk reads, /dev/null
// or velk's own), its working directory, its signal handling, its arguments and environment.
struct ChildSetup {
  Pipe outPipe, errPipe;
  SpawnActions fa;
  SpawnAttr sa;
  std::optional<std::string> cwd;
  EnvList env;
  std::vector<char*> argv, envp;  // point into options.argv and env
};

// Fills `setup` from the options; fails only when a pipe cannot be made.
Result<void> prepareChild(const RunOptions& options, ChildSetup& setup) {
  posix_spawn_file_actions_t& fa = setup.fa.actions;
  Pipe& outPipe = setup.outPipe;
  Pipe& errPipe = setup.errPipe;
  const bool captureOut = options.out == Stream::Capture;
  const bool captureErr = options.err == Stream::Capture;
  if (captureOut && !outPipe.open()) return fail(startError("pipe", "", errno));
  if (captureErr && !errPipe.open()) return fail(startError("pipe", "", errno));

  if (options.in == Stream::Null) {
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  }
  if (options.out == Stream::Null) {
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  } else if (captureOut || options.err == Stream::ToStdout) {
    if (captureOut) posix_spawn_file_actions_adddup2(&fa, outPipe.write.fd, 1);
  }
  if (options.err == Stream::Null) {
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  } else if (captureErr) {
    posix_spawn_file_actions_adddup2(&fa, errPipe.write.fd, 2);
  } else if (options.err == Stream::ToStdout) {
    posix_spawn_file_actions_adddup2(&fa, captureOut ? outPipe.write.fd : 1, 2);
  }
  if (options.cwd) {
    setup.cwd = options.cwd->string();
    posix_spawn_file_actions_addchdir_np(&fa, setup.cwd->c_str());
  }

  // The child starts with default signal handling and nothing blocked, whatever velk does.
  posix_spawnattr_t& sa = setup.sa.attr;
  sigset_t defaults, none;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGINT);
  sigaddset(&defaults, SIGQUIT);
  sigaddset(&defaults, SIGPIPE);
  sigemptyset(&none);
  posix_spawnattr_setsigdefault(&sa, &defaults);
  posix_spawnattr_setsigmask(&sa, &none);
  short flags = POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK;
  if (options.ownProcessGroup) {
    posix_spawnattr_setpgroup(&sa, 0);  // a new group, led by the child
    flags |= POSIX_SPAWN_SETPGROUP;
  }
  posix_spawnattr_setflags(&sa, flags);

  setup.env = reduceEnv(options.env ? *options.env : currentEnvironment());
  setup.argv = cStrings(options.argv);
  setup.envp = cStrings(setup.env);
  return {};
}

// Starts the child and arms `ender` with its group. The start and the child's entry in
// gChildren (kept there by `entry` until it is reaped) happen under one lock, so that the sweep
// of leftovers never takes a child just started for one.
Result<pid_t> startChild(const RunOptions& options, ChildSetup& setup, GroupEnder& ender, ChildEntry& entry) {
  const std::string& program = options.argv.front();
  pid_t pid = 0;
  int rc = 0;
  {
    const std::lock_guard lock(gChildrenLock);
#ifdef __linux__
    if (options.ownProcessGroup) {
      rc = forkExec(pid, options, setup.outPipe.write.fd, setup.errPipe.write.fd,
                    setup.cwd ? setup.cwd->c_str() : nullptr, setup.argv.data(), setup.envp.data());
    } else
#endif
    {
      rc = posix_spawn(&pid, program.c_str(), &setup.fa.actions, &setup.sa.attr, setup.argv.data(),
                       setup.envp.data());
    }
    if (rc == 0) gChildren.insert(entry.pid = pid);
  }
  ender.arm(rc == 0 ? pid : 0);
  // velk's copies of the write ends must go, or the pipes never report their end.
  setup.outPipe.write.reset();
  setup.errPipe.write.reset();
  if (rc != 0) return fail(startError("fork/exec", program, rc));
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
Result<RunResult> finish(pid_t pid, bool ownProcessGroup, RunResult result) {
  if (ownProcessGroup) ::kill(-pid, SIGKILL);
  auto status = waitFor(pid);
  if (!status) return fail(status.error());
  setExit(result, *status);
  return result;
}

Result<RunResult> runOnce(const RunOptions& options) {
  if (options.argv.empty()) return fail(Error("run: no program given"));
  ChildSetup setup;
  if (auto prepared = prepareChild(options, setup); !prepared) return fail(prepared.error());

  InterruptsLeftToChild guard(options.ignoreInterrupts);
  // Set up before the start, so that no signal can end velk between the start and the arming.
  GroupEnder ender(options.ownProcessGroup);
  if (ender.refused()) return fail(Error("run: " + options.argv.front() + ": not started, velk is ending"));
  ChildEntry entry;
  auto pid = startChild(options, setup, ender, entry);
  if (!pid) return fail(pid.error());

  RunResult result;
  if (auto collected = collectOutput(*pid, options, setup.outPipe.read.fd, setup.errPipe.read.fd, result);
      !collected) {
    return fail(collected.error());
  }
  return finish(*pid, options.ownProcessGroup, std::move(result));
}

}  // namespace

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
