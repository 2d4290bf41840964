#include "platform/groups.h"

// Windows keeps a probe's processes in a kill-on-close job instead (process_win.cpp).
#ifndef _WIN32

#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#ifdef __linux__
#include <sys/prctl.h>
#include <sys/syscall.h>
#endif

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <set>

namespace velk::platform {
namespace {

// Everything below changes under this lock.
std::mutex gWatchLock;
int gWatchers = 0;   // probes running
int gBatches = 0;    // ProbeBatch objects alive
bool gUp = false;    // the guard runs and velk is the subreaper
pid_t gGuard = 0;
int gGuardFd = -1;  // velk's end of the guard's socket

// More groups than velk ever runs at once; one beyond goes unguarded (its parent-death signal
// still ends its first process).
constexpr std::size_t kGuardSlots = 4096;

// The guard, from the fork on: system calls only, since velk may have had other threads.
[[noreturn]] void guardMain(int fd) {
  // Every signal stays blocked, as velk forked it: nothing but SIGKILL ends the guard early.
  // A group of its own: whoever kills velk's group (job control, a CI's time limit) leaves the
  // guard to do its work.
  ::setpgid(0, 0);
  // Nothing of velk's but the socket: velk's standard streams held open here would keep whoever
  // reads them waiting for the guard, and velk's own end of the socket would keep it from ever
  // closing.
  if (fd != 3 && ::dup2(fd, 3) < 0) ::_exit(1);
  for (int f = 0; f < 3; ++f) ::close(f);
#ifdef SYS_close_range
  if (::syscall(SYS_close_range, 4u, ~0u, 0u) != 0)
#endif
  {
    for (int f = 4; f < 4096; ++f) ::close(f);
  }
  pid_t groups[kGuardSlots];
  std::size_t n = 0;
  for (;;) {
    std::int32_t record = 0;
    const ssize_t got = ::recv(3, &record, sizeof record, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got != static_cast<ssize_t>(sizeof record)) break;  // closed: velk is gone, or done with the guard
    if (record > 0) {
      if (n < kGuardSlots) groups[n++] = record;
    } else {
      for (std::size_t i = 0; i < n; ++i) {
        if (groups[i] == -record) {
          groups[i] = groups[--n];
          break;
        }
      }
    }
  }
  for (std::size_t i = 0; i < n; ++i) ::kill(-groups[i], SIGKILL);
  ::_exit(0);
}

// Starts the guard; 0 or the errno of the failure.
int startGuard() {
  int sv[2];
  if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, sv) != 0) return errno;
  // No handler of velk's may ever run in the guard.
  sigset_t all, saved;
  sigfillset(&all);
  ::pthread_sigmask(SIG_SETMASK, &all, &saved);
  const pid_t pid = ::fork();
  if (pid == 0) guardMain(sv[1]);
  const int err = pid < 0 ? errno : 0;
  ::pthread_sigmask(SIG_SETMASK, &saved, nullptr);
  ::close(sv[1]);
  if (err != 0) {
    ::close(sv[0]);
    return err;
  }
  gGuard = pid;
  gGuardFd = sv[0];
  return 0;
}

// Every group has been forgotten: closing the socket ends the guard with nothing to kill.
void stopGuard() {
  if (gGuardFd < 0) return;
  ::close(gGuardFd);
  gGuardFd = -1;
  int status = 0;
  while (::waitpid(gGuard, &status, 0) < 0 && errno == EINTR) {
  }
  gGuard = 0;
}

std::mutex gChildrenLock;
std::set<pid_t> gChildren;

}  // namespace

namespace {

// The guard ended and the leftovers swept: the last probe of the last batch has ended.
void takeDown() {
  if (!gUp || gWatchers > 0 || gBatches > 0) return;
  stopGuard();
  endLeftovers();
#ifdef __linux__
  ::prctl(PR_SET_CHILD_SUBREAPER, 0, 0, 0, 0);
#endif
  gUp = false;
}

}  // namespace

bool watchProbes(int& err) {
  const std::lock_guard lock(gWatchLock);
  if (!gUp) {
    err = startGuard();
    if (err != 0) return false;
#ifdef __linux__
    ::prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0);
#endif
    gUp = true;
  }
  ++gWatchers;
  return true;
}

void unwatchProbes() {
  const std::lock_guard lock(gWatchLock);
  --gWatchers;
  takeDown();
}

void openProbeBatch() {
  const std::lock_guard lock(gWatchLock);
  ++gBatches;
}

void closeProbeBatch() {
  const std::lock_guard lock(gWatchLock);
  --gBatches;
  takeDown();
}

std::optional<ProbeWatch> ProbeWatch::start(int& err) {
  if (!watchProbes(err)) return std::nullopt;
  ProbeWatch watch;
  watch.held_ = true;
  return watch;
}

ProbeWatch::~ProbeWatch() {
  if (held_) unwatchProbes();
}

int ProbeWatch::guardFd() const { return gGuardFd; }

void ProbeWatch::forget(pid_t leader) const {
  const std::int32_t record = -leader;
  while (::send(gGuardFd, &record, sizeof record, MSG_NOSIGNAL) < 0 && errno == EINTR) {
  }
}

ChildRegistry::Hold::Hold() { gChildrenLock.lock(); }
ChildRegistry::Hold::~Hold() { gChildrenLock.unlock(); }

void ChildRegistry::add(pid_t pid, const Hold&) { gChildren.insert(pid); }

void ChildRegistry::remove(pid_t pid) {
  const std::lock_guard lock(gChildrenLock);
  gChildren.erase(pid);
}

bool ChildRegistry::contains(pid_t pid, const Hold&) { return gChildren.count(pid) != 0; }

}  // namespace velk::platform

#endif  // !_WIN32
