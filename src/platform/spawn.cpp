#include "platform/spawn.h"

// The Windows form of a start lives in process_win.cpp.
#ifndef _WIN32

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#ifdef __linux__
#include <sched.h>
#include <sys/prctl.h>
#endif

#include <cerrno>
#include <cstdint>

#include "platform/signals.h"

// Sanitizers follow what a process does through the C library's own entry points; a child that
// runs on a stack of velk's making inside velk's memory is beyond them. Sanitized builds start
// children with posix_spawn.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define VELK_SPAWN_WITH_POSIX_SPAWN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
#define VELK_SPAWN_WITH_POSIX_SPAWN 1
#endif
#endif
#if !defined(__linux__)
#define VELK_SPAWN_WITH_POSIX_SPAWN 1
#endif

namespace velk::platform {
namespace {

// Tells the guard of a new group; a guard already gone is not velk's to mend here.
void tellGuard(int guardFd, pid_t group) {
  const std::int32_t record = group;
  while (::send(guardFd, &record, sizeof record, MSG_NOSIGNAL) < 0 && errno == EINTR) {
  }
}

#ifndef VELK_SPAWN_WITH_POSIX_SPAWN

// The child's stack: it runs a few system calls (and, with lazy binding, the dynamic linker's
// resolver), never the program.
constexpr std::size_t kChildStack = 32 * 1024;

struct ChildStart {
  const ChildPlan* plan;
  pid_t parent;
  volatile int err;  // written by the child when it fails, read by velk once it has gone
};

// Puts `how` (kNullStream or a descriptor of velk's) at `fd`; 0 or errno.
int place(int how, int fd, int flags) {
  int from = how;
  if (how == kNullStream) {
    from = ::open("/dev/null", flags | O_CLOEXEC);
    if (from < 0) return errno;
  }
  // Already in place, the descriptor still closes on exec: it must not.
  if (from == fd) return ::fcntl(fd, F_SETFD, 0) == 0 ? 0 : errno;
  return ::dup2(from, fd) < 0 ? errno : 0;
}

// The child, from the clone to the exec: in velk's memory, on its own stack, with every signal
// blocked. Only system calls: nothing that allocates or takes a lock.
int childMain(void* arg) {
  auto* start = static_cast<ChildStart*>(arg);
  const ChildPlan& p = *start->plan;
  const auto failed = [start](int err) {
    start->err = err;
    ::_exit(127);
  };
  resetSignalsForChild();
  if (p.ownGroup && ::setpgid(0, 0) != 0) failed(errno);
  if (p.guardFd >= 0) {
    if (::prctl(PR_SET_PDEATHSIG, SIGKILL, 0, 0, 0) != 0) failed(errno);
    // velk may have died before the request was made: then nothing would send the signal.
    if (::getppid() != start->parent) failed(ESRCH);
    tellGuard(p.guardFd, ::getpid());
  }
  if (p.in != kKeepStream) {
    if (const int e = place(p.in, 0, O_RDONLY)) failed(e);
  }
  if (p.out != kKeepStream) {
    if (const int e = place(p.out, 1, O_WRONLY)) failed(e);
  }
  if (p.err == kAsStdout) {
    if (::dup2(1, 2) < 0) failed(errno);
  } else if (p.err != kKeepStream) {
    if (const int e = place(p.err, 2, O_WRONLY)) failed(e);
  }
  if (p.cwd != nullptr && ::chdir(p.cwd) != 0) failed(errno);
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  ::execve(p.program, p.argv, p.envp);
  failed(errno);
  return 127;
}

#endif

}  // namespace

#ifndef VELK_SPAWN_WITH_POSIX_SPAWN

int spawnChild(const ChildPlan& plan, pid_t& pid) {
  ChildStart start{&plan, ::getpid(), 0};
  alignas(64) unsigned char stack[kChildStack];
  // No handler of velk's may run in the child: it would act for velk (remove its temporaries,
  // kill its probes). The mask comes back in velk once the child has gone its own way.
  sigset_t all, saved;
  sigfillset(&all);
  ::pthread_sigmask(SIG_SETMASK, &all, &saved);
  pid = ::clone(childMain, stack + sizeof stack, CLONE_VM | CLONE_VFORK | SIGCHLD, &start);
  const int cloneErr = pid < 0 ? errno : 0;
  ::pthread_sigmask(SIG_SETMASK, &saved, nullptr);
  if (cloneErr != 0) return cloneErr;
  if (start.err != 0) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return start.err;
  }
  return 0;
}

#else

int spawnChild(const ChildPlan& plan, pid_t& pid) {
  posix_spawn_file_actions_t fa;
  posix_spawnattr_t sa;
  posix_spawn_file_actions_init(&fa);
  posix_spawnattr_init(&sa);
  const auto stream = [&](int how, int fd, int flags) {
    if (how == kNullStream) posix_spawn_file_actions_addopen(&fa, fd, "/dev/null", flags, 0);
    else if (how == kAsStdout) posix_spawn_file_actions_adddup2(&fa, 1, fd);
    else if (how >= 0) posix_spawn_file_actions_adddup2(&fa, how, fd);
  };
  stream(plan.in, 0, O_RDONLY);
  stream(plan.out, 1, O_WRONLY);
  stream(plan.err, 2, O_WRONLY);
  if (plan.cwd != nullptr) posix_spawn_file_actions_addchdir_np(&fa, plan.cwd);
  // posix_spawn puts every handled signal back to its default itself; these three a program
  // starts with at their default whatever velk does with them.
  sigset_t defaults, none;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGINT);
  sigaddset(&defaults, SIGQUIT);
  sigaddset(&defaults, SIGPIPE);
  sigemptyset(&none);
  posix_spawnattr_setsigdefault(&sa, &defaults);
  posix_spawnattr_setsigmask(&sa, &none);
  short flags = POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK;
  if (plan.ownGroup) {
    posix_spawnattr_setpgroup(&sa, 0);
    flags |= POSIX_SPAWN_SETPGROUP;
  }
  posix_spawnattr_setflags(&sa, flags);
  const int rc = posix_spawn(&pid, plan.program, &fa, &sa, plan.argv, plan.envp);
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&sa);
  // Told only now: a velk killed in between leaves this child to the time it takes to get here.
  if (rc == 0 && plan.guardFd >= 0) tellGuard(plan.guardFd, pid);
  return rc;
}

#endif

}  // namespace velk::platform

#endif  // !_WIN32
