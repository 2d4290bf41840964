#pragma once
// A temporary directory that lives exactly as long as its owner: the destructor removes it with
// everything in it, so every return path of the caller cleans up.

#include <filesystem>
#include <string_view>

#include "base/error.h"

namespace velk::platform {

class TempDir {
 public:
  // A new directory "PREFIX<random>" in the system's temporary directory ($TMPDIR, else /tmp;
  // GetTempPath on Windows).
  static Result<TempDir> create(std::string_view prefix);

  TempDir(TempDir&& other) noexcept;
  TempDir& operator=(TempDir&& other) noexcept;
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  ~TempDir();

  const std::filesystem::path& path() const { return path_; }

 private:
  explicit TempDir(std::filesystem::path p) : path_(std::move(p)) {}
  void remove() noexcept;
  std::filesystem::path path_;  // empty once moved from
};

// While one lives, SIGINT and SIGTERM (Ctrl+C on Windows) do not end velk at once: the signal
// is noted, work in progress asks interrupted() and stops, and the destructor, after the
// objects declared after the guard (a TempDir, say) have cleaned up, ends velk by that same
// signal with its earlier handling (normally the default action, so the exit status is the
// signal's). A signal ignored when the guard is made stays ignored. Guards may nest; only the
// outermost one acts.
class InterruptGuard {
 public:
  InterruptGuard();
  ~InterruptGuard();
  InterruptGuard(const InterruptGuard&) = delete;
  InterruptGuard& operator=(const InterruptGuard&) = delete;

  // True once SIGINT or SIGTERM arrived under a guard.
  static bool interrupted();
};

}  // namespace velk::platform
