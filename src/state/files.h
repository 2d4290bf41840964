#pragma once
// The file primitives every state file rests on: directories made with their mode, reading a
// file that may not exist yet, whole-file replacement that readers never see half done, and a
// lock file that serialises the read-change-write cycles of concurrently running velk processes.
// Where the files are is state/paths.h.
//
// Calling order for a state file: ensureStateDir, Lock(file), readIfPresent, change,
// WriteFileAtomic, release.

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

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

}  // namespace velk::state
