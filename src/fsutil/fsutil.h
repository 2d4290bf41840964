#pragma once
// The file primitives every per-user state file rests on: the state directory, whole-file
// replacement that readers never see half done, and a lock file that serialises the
// read-change-write cycles of concurrently running velk processes.
//
// Calling order for a state file: VelkDir, Lock(file), read, change, WriteFileAtomic, release.

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>

#include "base/error.h"
#include "platform/file.h"

namespace velk::fsutil {

// ~/.velk, created when missing; its mode is set to 0700 on every call, also when it existed
// with a wider one.
Result<std::filesystem::path> VelkDir();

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
// "<base>.tmp-<digits>" beside the target, is synced, and is renamed over it, so the target is
// either the old file or the complete new one. The temporary file never outlives the call.
// A symbolic link at `target` is replaced itself, not written through; callers that must keep a
// link resolve it first.
Result<void> WriteFileAtomic(const std::filesystem::path& target, std::string_view data,
                             const WriteOptions& options);
// The same, ending with `mode` whatever the file had before.
Result<void> WriteFileAtomic(const std::filesystem::path& target, std::string_view data,
                             platform::FileMode mode);

// Holds a lock taken by Lock; destroying it (or calling release) removes the lock file.
class LockGuard {
 public:
  explicit LockGuard(std::filesystem::path lockPath);
  LockGuard(LockGuard&& other) noexcept;
  LockGuard& operator=(LockGuard&& other) noexcept;
  LockGuard(const LockGuard&) = delete;
  LockGuard& operator=(const LockGuard&) = delete;
  ~LockGuard();

  // Removes the lock file now; later calls and the destructor do nothing.
  void release();
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;  // empty once released or moved from
};

// Takes the lock file "<path>.lock" protecting `path`, waiting up to `timeout` for a live holder
// and breaking a lock file older than 10 s. Not re-entrant. Once the lock is held, temporary
// files of WriteFileAtomic for `path` left by killed writers (older than 10 s) are removed.
Result<LockGuard> Lock(const std::filesystem::path& path, std::chrono::milliseconds timeout);

namespace detail {
// Lock with the wall clock used for the staleness test replaced, so that the exact boundary of
// the stale age can be tested; the deadline always runs on the real monotonic clock.
using WallClock = std::function<std::chrono::system_clock::time_point()>;
Result<LockGuard> lockWithClock(const std::filesystem::path& path,
                                std::chrono::milliseconds timeout, const WallClock& now);
}  // namespace detail

}  // namespace velk::fsutil
