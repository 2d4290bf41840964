#pragma once
// The file primitives every state file rests on: directories made with their mode, reading a
// file that may not exist yet, whole-file replacement that readers never see half done, and a
// lock file that serialises the read-change-write cycles of concurrently running velk processes.
// Where the files are is state/paths.h.
//
// One change of a state file (accounts.json, projects.json, placed.json, trust.json):
// lockStateFile, readStateFile, the change, writeStateFile, then the guard's end releases it.

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/error.h"
#include "platform/file.h"

namespace velk::state {

// Whether makeDirs gives the directories it creates their mode exactly or leaves the umask's
// part to the system, as for any directory a program makes.
enum class ModeRule { UmaskApplies, Exact };

// Creates `dir` and its missing parents with `mode`; existing ones are left as they are.
// Error: "creating DIR: mkdir FAILED: CAUSE", FAILED being the directory whose creation failed
// (a file in the way gives "not a directory").
Result<void> makeDirs(const std::filesystem::path& dir, platform::FileMode mode,
                      ModeRule rule = ModeRule::UmaskApplies);

// The content of a state file, or none when there is no file yet: a state file that does not
// exist reads as empty. Other failures are those of platform::readInputFile, for the caller to
// wrap.
Result<std::optional<std::string>> readIfPresent(const std::filesystem::path& path);

// How WriteFileAtomic treats the file it puts in place.
struct WriteOptions {
  // The new file's mode. None: an existing file keeps its mode, and a new one gets what the
  // umask leaves of 0666, like any file a program creates.
  std::optional<platform::FileMode> mode = std::nullopt;
  // Create the file only: when anything is at `target` already it stays as it was and the call
  // fails.
  bool noReplace = false;
};

// Replaces the whole file at `target` with `data`. The data goes to a temporary file
// ".<base>.tmp-<pid>-<n>" beside the target (platform::tempPathFor), is synced, and is renamed
// over it, so the target is either the old file or the complete new one. The temporary file
// never outlives the call, nor velk's end by a signal; those of killed runs are swept first.
// Run as root, the new file keeps the owner of the one it replaces (a new one gets the owner of
// its directory). When this process holds the target's lock, the lock is verified just before
// the rename.
// A symbolic link at `target` is replaced itself, not written through; callers that must keep a
// link resolve it first.
Result<void> WriteFileAtomic(const std::filesystem::path& target, std::string_view data,
                             const WriteOptions& options);
// The same, ending with `mode` whatever the file had before.
Result<void> WriteFileAtomic(const std::filesystem::path& target, std::string_view data,
                             platform::FileMode mode);

// Holds a lock taken by Lock: an open lock file on which the kernel keeps velk's exclusive lock,
// so that the lock ends with the process however it ends (a crash, kill -9) and can never be
// taken from a live holder, however long it is stopped. Destroying it (or calling release)
// removes the lock file and closes it.
class LockGuard {
 public:
  LockGuard(platform::File file, std::filesystem::path protectedPath);
  LockGuard(LockGuard&& other) noexcept;
  LockGuard& operator=(LockGuard&& other) noexcept;
  LockGuard(const LockGuard&) = delete;
  LockGuard& operator=(const LockGuard&) = delete;
  ~LockGuard();

  // Gives the lock up now; later calls and the destructor do nothing.
  void release();
  // The lock file.
  const std::filesystem::path& path() const { return file_.path(); }
  // Whether the lock is still velk's: the lock file is open and its name still leads to it
  // (an older velk may have removed it as stale). "lock PATH was lost: ..."
  Result<void> verify() const;

 private:
  platform::File file_;
  std::filesystem::path protected_;  // empty once released or moved from
};

// Takes the lock "<path>.lock" protecting `path`, waiting up to `timeout` while another process
// holds it; after a second of waiting a line on standard error says who holds it. A lock file
// no process holds is free whatever its age or date, except the empty one an older velk (which
// holds no kernel lock) makes, honoured for the 10 s that velk honours it. Not re-entrant.
// Errors: "acquiring lock LOCK: CAUSE" at once when the lock file cannot be opened;
// "timed out waiting for lock LOCK: held by process PID; ..." (kind Busy) at the deadline.
Result<LockGuard> Lock(const std::filesystem::path& path, std::chrono::milliseconds timeout);

// When this process holds the lock of `target`, whether it still does (LockGuard::verify);
// WriteFileAtomic asks this just before its rename.
Result<void> verifyHeldLock(const std::filesystem::path& target);

// The lock of a state file in ~/.velk for one read-change-write cycle, the directory made first.
// A state file is changed in a blink, so a holder is waited for 5 s.
// Errors: those of ensureStateDir and Lock.
Result<LockGuard> lockStateFile(const std::filesystem::path& file);

// A state file read whole and turned into a T by `decode` (text -> Result<T>); `absent` when
// there is no file yet. Errors: "reading FILE: CAUSE", "parsing FILE: CAUSE".
template <typename T, typename Decode>
Result<T> readStateFile(const std::filesystem::path& file, Decode&& decode, T absent = T{}) {
  auto text = readIfPresent(file);
  if (!text) return fail(wrap("reading " + platform::pathText(file), text.error()));
  if (!*text) return absent;
  Result<T> value = std::forward<Decode>(decode)(std::string_view(**text));
  if (!value) return fail(wrap("parsing " + platform::pathText(file), value.error()));
  return value;
}

// A state file's new text put in place (WriteFileAtomic), ending with `mode`; the caller holds
// its lock. Error: "writing FILE: CAUSE".
Result<void> writeStateFile(const std::filesystem::path& file, std::string_view text, platform::FileMode mode);

}  // namespace velk::state
