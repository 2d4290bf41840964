#include "platform/signals.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstddef>
#include <iterator>
#include <mutex>

#include "platform/tempdir.h"

#ifndef _WIN32
#include <signal.h>
#include <unistd.h>
#endif

namespace velk::platform {
namespace {

// The signals whose default action ends velk.
#ifdef _WIN32
constexpr int kEnding[] = {SIGINT, SIGTERM, SIGBREAK};
using Disposition = void (*)(int);
#else
constexpr int kEnding[] = {SIGHUP, SIGINT, SIGQUIT, SIGPIPE, SIGALRM, SIGTERM, SIGUSR1, SIGUSR2};
using Disposition = struct sigaction;
#endif
constexpr std::size_t kCount = std::size(kEnding);

// Outside the handler, what follows changes only under this lock.
std::mutex gLock;
bool gPermanent = false;  // handleEndingSignals() was called
int gUsers = 0;           // the cleanup guards and probe groups that need the handler now
int gIgnoring = 0;        // InterruptsIgnored guards alive
bool gActive = false;     // velk has taken the signals over: gOriginal holds what was there before
// What each signal did before velk took it over: what velk ends by, and what it puts back once
// nothing needs its handler any more. Written only while velk's handler is not in place.
Disposition gOriginal[kCount];
// Whether velk's handler is in place for the signal: a child resets those (no lock: a child
// cannot take one, and a flag reads whole).
std::atomic<bool> gTaken[kCount];
// What velk last set for each signal, so that only a change costs a system call.
enum class Now { Original, Handled, Ignored };
Now gNow[kCount] = {};

// Read by the handler, so atomic and lock-free.
std::atomic<int> gCleanupDepth{0};
std::atomic<int> gCaught{0};  // the signal a cleanup guard holds, 0 while none came
static_assert(std::atomic<int>::is_always_lock_free, "the signal handler reads these");
static_assert(std::atomic<bool>::is_always_lock_free, "a child reads these");

#ifndef _WIN32
// The process groups the handler kills: fixed slots that no lock guards, so that the handler may
// read them on any thread at any moment.
constexpr std::size_t kGroupSlots = 64;  // far more than probes run at once
constexpr pid_t kSlotTaken = -1;        // claimed, the child not started yet
std::atomic<pid_t> gGroups[kGroupSlots];
std::atomic<bool> gEnding{false};
static_assert(std::atomic<pid_t>::is_always_lock_free, "the signal handler reads the slots");

void endGroups() {
  // Set before the slots are read: a start that claims a slot after the walk passed it sees the
  // flag (both are sequentially consistent) and does not start its child.
  gEnding.store(true);
  for (auto& slot : gGroups) {
    pid_t group = slot.load();
    // A slot taken but not armed belongs to a start under way on another thread, which has these
    // signals blocked and so arms (or frees) it in a moment: wait for its group.
    while (group == kSlotTaken) group = slot.load();
    if (group > 0) ::kill(-group, SIGKILL);
  }
}
#endif

std::size_t indexOf(int sig) {
  for (std::size_t i = 0; i < kCount; ++i) {
    if (kEnding[i] == sig) return i;
  }
  return kCount;
}

bool isIgnored(const Disposition& d) {
#ifdef _WIN32
  return d == SIG_IGN;
#else
  return d.sa_handler == SIG_IGN;
#endif
}

extern "C" void onEndingSignal(int sig) {
  const int savedErrno = errno;
#ifndef _WIN32
  endGroups();
#endif
  if (gCleanupDepth.load() > 0) {
    gCaught.store(sig);
#ifdef _WIN32
    std::signal(sig, onEndingSignal);  // the C runtime has put the default back for this delivery
#endif
    errno = savedErrno;
    return;
  }
  removeListedTemporaries();
  if (const std::size_t i = indexOf(sig); i < kCount) {
    // gNow is left as it was: velk is ending, and a handler chained to may not return.
    gTaken[i].store(false);
#ifdef _WIN32
    std::signal(sig, gOriginal[i]);
#else
    ::sigaction(sig, &gOriginal[i], nullptr);
#endif
  }
  std::raise(sig);  // delivered once the handler returns, under the original handling
  errno = savedErrno;
}

void set(std::size_t i, const Disposition& d) {
#ifdef _WIN32
  std::signal(kEnding[i], d);
#else
  ::sigaction(kEnding[i], &d, nullptr);
#endif
}

Disposition handlerDisposition() {
#ifdef _WIN32
  return onEndingSignal;
#else
  struct sigaction act {};
  act.sa_handler = onEndingSignal;
  sigemptyset(&act.sa_mask);
  // One ending signal at a time: the handler never runs inside itself.
  for (int sig : kEnding) sigaddset(&act.sa_mask, sig);
  return act;
#endif
}

Disposition ignoredDisposition() {
#ifdef _WIN32
  return SIG_IGN;
#else
  struct sigaction ign {};
  ign.sa_handler = SIG_IGN;
  sigemptyset(&ign.sa_mask);
  return ign;
#endif
}

// Puts every ending signal in the state that what is under way asks for. Under gLock.
void apply() {
  const bool wanted = gPermanent || gUsers > 0 || gIgnoring > 0;
  if (wanted && !gActive) {
    for (std::size_t i = 0; i < kCount; ++i) {
#ifdef _WIN32
      gOriginal[i] = std::signal(kEnding[i], SIG_DFL);
      if (gOriginal[i] == SIG_ERR) gOriginal[i] = SIG_DFL;
      std::signal(kEnding[i], gOriginal[i]);
#else
      ::sigaction(kEnding[i], nullptr, &gOriginal[i]);
#endif
    }
    gActive = true;
  }
  if (!gActive) return;
  for (std::size_t i = 0; i < kCount; ++i) {
    const bool interrupt = kEnding[i] == SIGINT
#ifndef _WIN32
                           || kEnding[i] == SIGQUIT
#endif
        ;
    if (isIgnored(gOriginal[i])) continue;  // ignored when velk started: stays so
    const Now want = gIgnoring > 0 && interrupt        ? Now::Ignored
                     : (gPermanent || gUsers > 0)       ? Now::Handled
                                                        : Now::Original;
    if (want == gNow[i]) continue;
    gTaken[i].store(want == Now::Handled);
    set(i, want == Now::Ignored ? ignoredDisposition() : want == Now::Handled ? handlerDisposition() : gOriginal[i]);
    gNow[i] = want;
  }
  if (!wanted) gActive = false;  // the originals are back: read afresh next time
}

void addUser(int delta) {
  const std::lock_guard lock(gLock);
  gUsers += delta;
  apply();
}

}  // namespace

void handleEndingSignals() {
  const std::lock_guard lock(gLock);
  gPermanent = true;
  apply();
}

InterruptsAfterCleanup::InterruptsAfterCleanup() {
  if (gCleanupDepth.fetch_add(1) > 0) return;
  gCaught.store(0);
  addUser(+1);
}

InterruptsAfterCleanup::~InterruptsAfterCleanup() {
  if (gCleanupDepth.fetch_sub(1) > 1) return;
  addUser(-1);
  if (const int sig = gCaught.exchange(0); sig != 0) std::raise(sig);
}

bool InterruptsAfterCleanup::interrupted() { return gCaught.load() != 0; }

#ifndef _WIN32
InterruptsIgnored::InterruptsIgnored() {
  const std::lock_guard lock(gLock);
  ++gIgnoring;
  apply();
}

InterruptsIgnored::~InterruptsIgnored() {
  const std::lock_guard lock(gLock);
  --gIgnoring;
  apply();
}

GroupOnSignal::GroupOnSignal() {
  addUser(+1);
  // Claimed only now: a claimed slot must never wait for the lock, which a thread whose handler
  // waits for that slot may hold.
  for (std::size_t i = 0; i < kGroupSlots; ++i) {
    pid_t free = 0;
    if (gGroups[i].compare_exchange_strong(free, kSlotTaken)) {
      slot_ = static_cast<int>(i);
      break;
    }
  }
  if (gEnding.load()) {
    if (slot_ >= 0) gGroups[slot_].store(0);
    slot_ = -1;
    refused_ = true;
  }
}

void GroupOnSignal::arm(pid_t group) {
  if (slot_ < 0) return;
  gGroups[slot_].store(group);
  if (group == 0) slot_ = -1;
}

GroupOnSignal::~GroupOnSignal() {
  if (slot_ >= 0) gGroups[slot_].store(0);
  addUser(-1);
}

BlockEndingSignals::BlockEndingSignals() {
  sigset_t ending;
  sigemptyset(&ending);
  for (int sig : kEnding) sigaddset(&ending, sig);
  blocked_ = ::pthread_sigmask(SIG_BLOCK, &ending, &saved_) == 0;
}

void BlockEndingSignals::release() {
  if (blocked_) ::pthread_sigmask(SIG_SETMASK, &saved_, nullptr);
  blocked_ = false;
}

void resetSignalsForChild() noexcept {
  struct sigaction def {};
  def.sa_handler = SIG_DFL;
  sigemptyset(&def.sa_mask);
  for (std::size_t i = 0; i < kCount; ++i) {
    const int sig = kEnding[i];
    if (gTaken[i].load() || sig == SIGINT || sig == SIGQUIT || sig == SIGPIPE) ::sigaction(sig, &def, nullptr);
  }
}
#endif

}  // namespace velk::platform
