#pragma once
// A temporary directory that lives exactly as long as its owner: the destructor removes it with
// everything in it, so every return path of the caller cleans up.

#include <cstdint>
#include <filesystem>
#include <string_view>

#include "base/error.h"

namespace velk::platform {

// A temporary file velk writes beside its final place is ".<base>.tmp-<pid>-<n>": hidden, so
// that `git add .` and shell globs pass it by while it exists, and marked with the writing
// velk's pid, so that a later run can tell a killed run's leftover from a live writer's file.
std::filesystem::path tempPathFor(const std::filesystem::path& target, std::uint64_t n);

// Removes the temporaries of `target` left by velk runs that are gone: names of exactly the form
// above, for target's base name, whose pid is not velk's own and names no running process. A
// user's file of a similar name, or one of a live process, is never touched; age plays no part.
void sweepDeadTemps(const std::filesystem::path& target);

// Puts `path` (a file, or an empty directory) on the list of what the signals that end velk
// remove before velk ends (see platform/signals.h), until the object is destroyed or
// keep() is called. Paths longer than the list's slots, or beyond its size, are not listed.
class RemoveOnSignal {
 public:
  RemoveOnSignal() = default;
  explicit RemoveOnSignal(const std::filesystem::path& path);
  RemoveOnSignal(RemoveOnSignal&& other) noexcept;
  RemoveOnSignal& operator=(RemoveOnSignal&& other) noexcept;
  RemoveOnSignal(const RemoveOnSignal&) = delete;
  RemoveOnSignal& operator=(const RemoveOnSignal&) = delete;
  ~RemoveOnSignal() { keep(); }
  // The path is velk's to keep (renamed into place, or already removed): off the list.
  void keep() noexcept;

 private:
  int slot_ = -1;
};

// Removes what RemoveOnSignal lists: for the handler of the signals that end velk
// (platform/signals.h), so only async-signal-safe calls.
void removeListedTemporaries() noexcept;

class TempDir {
 public:
  // A new directory "PREFIX<pid>-<random>" in the system's temporary directory ($TMPDIR, else
  // /tmp; GetTempPath on Windows). Directories of exactly that form left there by velk runs that
  // are gone (killed before they could clean up) are removed first. Until the TempDir is
  // destroyed, the signals that end velk remove the directory and `removeOnSignal` files in it.
  static Result<TempDir> create(std::string_view prefix);

  TempDir(TempDir&& other) noexcept;
  TempDir& operator=(TempDir&& other) noexcept;
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  ~TempDir();

  const std::filesystem::path& path() const { return path_; }

 private:
  explicit TempDir(std::filesystem::path p);
  static void sweepDeadDirs(const std::filesystem::path& base, std::string_view prefix);
  void remove() noexcept;
  std::filesystem::path path_;  // empty once moved from
  RemoveOnSignal listed_;
};

}  // namespace velk::platform
