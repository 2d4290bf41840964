#pragma once
// The signals that end velk, and the one handler that answers them. What the handler does depends
// on what is under way, in this order: the process groups of running probes are killed, a
// cleanup under way (InterruptsAfterCleanup) holds the signal until it is done, the temporaries
// listed with RemoveOnSignal are removed; then velk ends by that same signal, with the handling it
// was started with. The handler is in place only while one of these needs it (for the
// temporaries: from handleEndingSignals() on). A signal velk was started with ignored stays
// ignored throughout.

#ifndef _WIN32
#include <signal.h>
#include <sys/types.h>
#endif

namespace velk::platform {

// Makes the handler permanent, so that the listed temporaries are always removed before velk
// ends by a signal. Called once, at start.
void handleEndingSignals();

// While one lives, the signals that end velk (Ctrl+C on Windows) do not end velk at once: the
// signal is noted, work in progress asks interrupted() and stops, and the destructor, after the
// objects declared after the guard (a TempDir, say) have cleaned up, ends velk by that same
// signal. Guards may nest; only the outermost one acts.
class InterruptsAfterCleanup {
 public:
  InterruptsAfterCleanup();
  ~InterruptsAfterCleanup();
  InterruptsAfterCleanup(const InterruptsAfterCleanup&) = delete;
  InterruptsAfterCleanup& operator=(const InterruptsAfterCleanup&) = delete;

  // True once one of those signals arrived under a guard.
  static bool interrupted();
};

#ifndef _WIN32
// While one lives, velk ignores SIGINT and SIGQUIT, so that a child on the terminal (the
// provider, a login, a package manager's prompt) alone decides what an interrupt does. Guards
// may nest.
class InterruptsIgnored {
 public:
  InterruptsIgnored();
  ~InterruptsIgnored();
  InterruptsIgnored(const InterruptsIgnored&) = delete;
  InterruptsIgnored& operator=(const InterruptsIgnored&) = delete;
};

// A process group for the handler to kill before velk ends: a probe's. Made with the ending
// signals blocked on this thread (BlockEndingSignals) and armed once the group exists, so that the
// handler never waits on the thread that is still starting it, and a signal in between is
// handled once the group is known. Once the handler has run, no new group may start (refused()):
// a probe whose child was just killed would otherwise try its next argument and leave that child
// behind.
class GroupOnSignal {
 public:
  GroupOnSignal();
  ~GroupOnSignal();
  GroupOnSignal(const GroupOnSignal&) = delete;
  GroupOnSignal& operator=(const GroupOnSignal&) = delete;

  bool refused() const { return refused_; }
  // The group started (its leader's id), or 0 when none did.
  void arm(pid_t group);

 private:
  int slot_ = -1;
  bool refused_ = false;
};

// Blocks the ending signals on the calling thread for its lifetime.
class BlockEndingSignals {
 public:
  BlockEndingSignals();
  ~BlockEndingSignals() { release(); }
  BlockEndingSignals(const BlockEndingSignals&) = delete;
  BlockEndingSignals& operator=(const BlockEndingSignals&) = delete;
  void release();

 private:
  bool blocked_ = false;
  sigset_t saved_{};  // the thread's earlier mask
};

// For a child between its start and its exec, with every signal blocked: puts the signals velk
// handles back to their default action, and SIGINT, SIGQUIT and SIGPIPE too (whatever velk does
// with them, a program starts with them at their default), leaving every other disposition as the
// child inherited it. Only async-signal-safe calls; no allocation.
void resetSignalsForChild() noexcept;
#endif

}  // namespace velk::platform
