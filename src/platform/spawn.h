#pragma once
// Starting a child process (POSIX; used by platform/process.cpp only).

#ifndef _WIN32

#include <sys/types.h>

namespace velk::platform {

// What a standard stream of the child becomes, beside a descriptor of velk's to put there.
inline constexpr int kKeepStream = -1;  // velk's own
inline constexpr int kNullStream = -2;  // /dev/null
inline constexpr int kAsStdout = -3;    // standard error only: whatever standard output became

// Everything a start needs, made before it: the child may only make system calls.
struct ChildPlan {
  const char* program = nullptr;  // a path, never searched for
  char* const* argv = nullptr;
  char* const* envp = nullptr;
  int in = kKeepStream, out = kKeepStream, err = kKeepStream;
  const char* cwd = nullptr;  // nullptr: velk's working directory
  // The child leads a new process group.
  bool ownGroup = false;
  // >= 0: the guard's socket (platform/groups.h). The child tells the guard of its group before
  // it runs the program, and (Linux) asks for SIGKILL when velk dies.
  int guardFd = -1;
};

// Starts the child without copying velk: it shares velk's memory, on a small stack of its own,
// while the calling thread waits until the program has replaced it (Linux: clone with CLONE_VM
// and CLONE_VFORK, as posix_spawn does inside; elsewhere posix_spawn itself). The child starts
// with nothing blocked and the signals velk handles at their default action. Returns 0 with the
// child's id in `pid`, or the errno of the failure, the child then gone and reaped.
int spawnChild(const ChildPlan& plan, pid_t& pid);

}  // namespace velk::platform

#endif  // !_WIN32
