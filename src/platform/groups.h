#pragma once
// What keeps the processes of probes (children in process groups of their own) from outliving
// velk, however velk ends (POSIX; used by platform/process.cpp only):
// - a guard: one small process per batch of probes, started when the first probe starts. It
//   holds a socket whose other end only velk holds, learns the group of every probe as it starts
//   and ends, and when the socket closes while groups are listed (velk was killed, SIGKILL
//   included), it kills them, with whatever the probes started that kept their group (a wrapper
//   script's child);
// - velk as the child subreaper (Linux) while probes run: what a probe leaves running even
//   outside its group (setsid) comes to velk once its parent is gone, and is ended when the last
//   probe has ended (platform/sweep.cpp).
// The ending signals velk can catch kill the groups through platform/signals.h.

#ifndef _WIN32

#include <sys/types.h>

#include <optional>

namespace velk::platform {

// While one lives (they nest, on any thread), the guard runs and velk is the subreaper; the last
// one to go ends the guard and the leftovers. None, with the errno in `err`, when the guard
// cannot start: no probe may start then, since nothing would end it with velk.
class ProbeWatch {
 public:
  static std::optional<ProbeWatch> start(int& err);
  ProbeWatch(ProbeWatch&& other) noexcept : held_(other.held_) { other.held_ = false; }
  ProbeWatch& operator=(ProbeWatch&&) = delete;
  ProbeWatch(const ProbeWatch&) = delete;
  ~ProbeWatch();

  // The guard's socket, for ChildPlan::guardFd.
  int guardFd() const;
  // Tells the guard that the group of `leader` has been killed and is about to be reaped: from
  // then on its id may go to another process.
  void forget(pid_t leader) const;

 private:
  ProbeWatch() = default;
  bool held_ = false;
};

// The children velk started and has not reaped yet, on every thread: the sweep of leftovers
// takes every other child of velk for one. A start and its entry happen under the registry's
// lock (ChildRegistry::Hold), so that the sweep never takes a child just started for a leftover.
class ChildRegistry {
 public:
  class Hold;
  // Adds `pid`, under a Hold.
  static void add(pid_t pid, const Hold&);
  // Removes `pid` once it has been reaped.
  static void remove(pid_t pid);
  // Whether `pid` is listed; for the sweep, under a Hold.
  static bool contains(pid_t pid, const Hold&);
};

class ChildRegistry::Hold {
 public:
  Hold();
  ~Hold();
  Hold(const Hold&) = delete;
  Hold& operator=(const Hold&) = delete;
};

// ProbeWatch without an object: watchProbes() is true when it holds a watch (else the errno is in
// `err`), which unwatchProbes() gives back.
bool watchProbes(int& err);
void unwatchProbes();

// For ProbeBatch: while a batch is open, the guard, once started, stays up between probes.
void openProbeBatch();
void closeProbeBatch();

// Ends and reaps every child of velk that the registry does not list: the leftovers of probes,
// which came to velk as the subreaper (Linux; elsewhere nothing comes to velk).
void endLeftovers();

}  // namespace velk::platform

#endif  // !_WIN32
