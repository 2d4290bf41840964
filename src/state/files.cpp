#include "state/files.h"

#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "base/strings.h"
#include "platform/file.h"
#include "platform/fileio.h"
#include "platform/system.h"
#include "platform/tempdir.h"
#include "state/paths.h"

namespace velk::state {

namespace fs = std::filesystem;

namespace {

constexpr const char* kLockSuffix = ".lock";
constexpr platform::FileMode kLockFileMode = 0600;
constexpr auto kLockPause = std::chrono::milliseconds(50);
constexpr auto kOlderVelkLockAge = std::chrono::seconds(10);
constexpr auto kStateLockTimeout = std::chrono::seconds(5);
// A waiter says whom it waits for once the wait is longer than a protected operation takes.
constexpr auto kWaitNotice = std::chrono::seconds(1);
// As many attempts at an unused temporary name as any sane directory could need.
constexpr int kTempNameAttempts = 10000;

// Creates `dir` and its missing parents with `mode`; on failure `failed` names the directory
// whose creation failed, and the errno is returned.
int mkdirAll(const fs::path& dir, platform::FileMode mode, ModeRule rule, fs::path& failed) {
  std::error_code ec;
  const fs::file_status st = fs::status(dir, ec);
  if (!ec && fs::exists(st)) {
    if (fs::is_directory(st)) return 0;
    failed = dir;
    return ENOTDIR;
  }
  fs::path parent = dir.parent_path();
  if (!dir.has_filename()) parent = parent.parent_path();  // "a/b/" names "a/b"
  if (!parent.empty() && parent != dir) {
    if (int err = mkdirAll(parent, mode, rule, failed)) return err;
  }
  if (int err = platform::makeDir(dir, mode)) {
    // Another process may have created it between our look and our mkdir.
    if (err == EEXIST && fs::is_directory(dir, ec)) return 0;
    failed = dir;
    return err;
  }
  if (rule == ModeRule::Exact) {
    if (auto set = platform::setMode(dir, mode); !set) {
      failed = dir;
      return EPERM;
    }
  }
  // Run as root in a user's home (sudo -E), what velk makes there stays the user's.
  if (auto owner = platform::ownerForNew(dir)) platform::giveTo(dir, *owner);
  return 0;
}

// Numbers the temporary files of this process; with the pid in the name they never clash.
std::atomic<std::uint64_t> gTempCount{0};

// Removes the temporary file on every way out of WriteFileAtomic; after a successful rename the
// name no longer exists and the removal does nothing.
struct TempRemover {
  fs::path path;
  platform::RemoveOnSignal listed;
  ~TempRemover() {
    if (!path.empty()) platform::removeFile(path);
    listed.keep();
  }
};

// The mode a file put in place with `options` ends with; none when the umask decides.
std::optional<platform::FileMode> finalMode(const fs::path& target, const WriteOptions& options) {
  if (options.mode || options.noReplace) return options.mode;
  std::error_code ec;
  const fs::file_status st = fs::symlink_status(target, ec);
  if (ec || !fs::is_regular_file(st)) return std::nullopt;
  return static_cast<platform::FileMode>(st.permissions() & fs::perms::mask);
}

// Who the file put at `target` must belong to when velk runs as root: the owner of the file it
// replaces, or for a new file the owner of its directory. A replaced file would otherwise
// become root's (the temporary file's owner), and its user would lose the use of it.
std::optional<platform::Owner> finalOwner(const fs::path& target, const WriteOptions& options) {
  if (!platform::runningAsRoot()) return std::nullopt;
  if (!options.noReplace) {
    std::error_code ec;
    if (fs::is_regular_file(fs::symlink_status(target, ec)) && !ec) return platform::ownerOf(target);
  }
  return platform::ownerForNew(target);
}

// The locks this process holds, by the path they protect, so that WriteFileAtomic can make
// sure, just before its rename, that the lock on its target is still velk's.
std::mutex gHeldLock;
std::map<fs::path, const LockGuard*> gHeld;

// What the lock file says about its holder: "pid N" as velk writes it, or nothing.
std::optional<long> holderPid(const fs::path& lockPath) {
  auto text = platform::readInputFile(lockPath, 64);
  if (!text) return std::nullopt;
  std::string_view t = trimSpace(*text);
  if (!t.starts_with("pid ")) return std::nullopt;
  t.remove_prefix(4);
  long pid = 0;
  const auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), pid);
  if (ec != std::errc() || end != t.data() + t.size() || pid <= 0) return std::nullopt;
  return pid;
}

// Older velk versions take a lock by creating the empty lock file and hold no kernel lock;
// such a lock is honoured while it is no older than those versions honour it themselves (10 s).
// A lock file dated in the future (clock skew, a restored backup) proves nothing and is free.
bool olderVelkHolds(platform::File& file) {
  auto info = file.info();
  if (!info || info->size != 0) return false;
  // A velk of today writes its pid right after creating the file; one that was slow to do so
  // has done it after a moment.
  std::this_thread::sleep_for(std::chrono::milliseconds(25));
  info = file.info();
  if (!info || info->size != 0) return false;
  std::error_code ec;
  const auto mtime = fs::last_write_time(file.path(), ec);
  if (ec) return false;
  const auto age = std::chrono::file_clock::now() - mtime;
  return age >= std::chrono::file_clock::duration::zero() && age <= kOlderVelkLockAge;
}

// Who holds the lock, for the waiting notice and the time-out: "velk (pid N)" when the holder
// wrote its pid, else a description the user can act on.
std::string holderText(const fs::path& lockPath, bool olderVelk) {
  if (olderVelk) return "an older velk (it records no pid)";
  if (auto pid = holderPid(lockPath)) return fmt::format("process {}", *pid);
  return "another process";
}

// The error of a waiter whose time ran out. The holder is alive (the kernel releases the lock of
// a process that ends), so the way on is to let it finish or to end it.
Error timedOut(const fs::path& lockPath, bool olderVelk) {
  std::string how;
  if (olderVelk) {
    how = fmt::format("it is released when that velk ends, or at most {}s after it was taken",
                      std::chrono::duration_cast<std::chrono::seconds>(kOlderVelkLockAge).count());
  } else if (auto pid = holderPid(lockPath)) {
    how = fmt::format("it is released when that process ends; try again then, or end it (kill {})", *pid);
  } else {
    how = "it is released when that process ends; try again then";
  }
  return Error(fmt::format("timed out waiting for lock {}: held by {}; {}", platform::pathText(lockPath),
                           holderText(lockPath, olderVelk), how),
               ErrorKind::Busy);
}

}  // namespace

Result<void> makeDirs(const fs::path& dir, platform::FileMode mode, ModeRule rule) {
  fs::path failed;
  if (int err = mkdirAll(dir, mode, rule, failed)) {
    return fail(wrap(fmt::format("creating {}", platform::pathText(dir)),
                     osError("mkdir", platform::pathText(failed), err)));
  }
  return {};
}

Result<std::optional<std::string>> readIfPresent(const fs::path& path) {
  auto data = platform::readInputFile(path);
  if (data) return std::optional<std::string>(std::move(*data));
  if (data.error().is(ErrorKind::NotFound)) return std::optional<std::string>();
  return fail(data.error());
}

Result<void> WriteFileAtomic(const fs::path& target, std::string_view data,
                             const WriteOptions& options) {
  const fs::path dir = target.parent_path();
  const std::optional<platform::FileMode> mode = finalMode(target, options);
  const std::optional<platform::Owner> owner = finalOwner(target, options);
  // A file whose mode the umask decides is created with 0666 and left as the kernel made it;
  // any other starts private and gets its mode once written.
  const platform::FileMode createMode = mode ? 0600 : 0666;
  // What killed writers left of this file goes before another is added.
  platform::sweepDeadTemps(target);

  // Declared before the file, so that on every way out the file is closed first: Windows does
  // not remove a file that is still open.
  TempRemover remover;
  platform::File file;
  int err = 0;
  fs::path tmp;
  for (int attempt = 0; attempt < kTempNameAttempts; ++attempt) {
    tmp = platform::tempPathFor(target, gTempCount.fetch_add(1));
    err = platform::File::openErrno(tmp, platform::OpenMode::ReadWriteNew, createMode, file);
    if (err != EEXIST) break;
  }
  if (err != 0) return fail(wrap("creating temp file", osError("open", platform::pathText(tmp), err)));
  remover.path = tmp;
  remover.listed = platform::RemoveOnSignal(tmp);

  if (auto r = file.writeAll(data); !r) return fail(wrap("writing temp file", r.error()));
  if (mode) {
    if (auto r = file.setMode(*mode); !r) {
      return fail(wrap("setting permissions on temp file", r.error()));
    }
  }
  if (owner) {
    if (auto r = file.setOwner(*owner); !r) return fail(wrap("setting owner of temp file", r.error()));
  }
  // Without this the rename can reach the disk before the data does, and a power cut leaves an
  // empty file where the old state file used to be.
  if (auto r = file.sync(); !r) return fail(wrap("syncing temp file", r.error()));
  if (auto r = file.close(); !r) return fail(wrap("closing temp file", r.error()));
  // A writer that lost its lock (an older velk removed the lock file as stale while this one was
  // stopped) must not replace what the new holder may have written meanwhile.
  if (auto r = verifyHeldLock(target); !r) return r;
  auto moved = options.noReplace ? platform::renameNoReplace(tmp, target)
                                 : platform::renameReplace(tmp, target);
  if (!moved) return fail(wrap("renaming temp file into place", moved.error()));
  platform::syncDir(dir);
  return {};
}

Result<void> WriteFileAtomic(const fs::path& target, std::string_view data,
                             platform::FileMode mode) {
  return WriteFileAtomic(target, data, WriteOptions{.mode = mode});
}

LockGuard::LockGuard(platform::File file, fs::path protectedPath)
    : file_(std::move(file)), protected_(std::move(protectedPath)) {
  const std::lock_guard lock(gHeldLock);
  gHeld[protected_] = this;
}

LockGuard::LockGuard(LockGuard&& other) noexcept
    : file_(std::move(other.file_)), protected_(std::move(other.protected_)) {
  other.protected_.clear();
  const std::lock_guard lock(gHeldLock);
  if (!protected_.empty()) gHeld[protected_] = this;
}

LockGuard& LockGuard::operator=(LockGuard&& other) noexcept {
  if (this != &other) {
    release();
    file_ = std::move(other.file_);
    protected_ = std::move(other.protected_);
    other.protected_.clear();
    const std::lock_guard lock(gHeldLock);
    if (!protected_.empty()) gHeld[protected_] = this;
  }
  return *this;
}

LockGuard::~LockGuard() { release(); }

void LockGuard::release() {
  if (protected_.empty()) return;
  {
    const std::lock_guard lock(gHeldLock);
    gHeld.erase(protected_);
  }
#ifndef _WIN32
  // Removed while still held, so that no one can take the name's file after us and then find
  // it gone; a waiter that opened it meanwhile sees the name no longer leads to its file and
  // opens again. Windows keeps the file: a name that others hold open cannot be freed.
  if (file_.isAt(file_.path())) platform::removeFile(file_.path());
#endif
  (void)file_.close();
  protected_.clear();
}

Result<void> LockGuard::verify() const {
  if (file_.isOpen() && file_.isAt(file_.path())) return {};
  return fail(errorf("lock {} was lost: its file was removed or replaced by another program; nothing was written",
                     platform::pathText(file_.path())));
}

Result<void> verifyHeldLock(const fs::path& target) {
  const std::lock_guard lock(gHeldLock);
  const auto it = gHeld.find(target);
  if (it == gHeld.end()) return {};
  return it->second->verify();
}

Result<LockGuard> Lock(const fs::path& path, std::chrono::milliseconds timeout) {
  fs::path lockPath = path;
  lockPath += kLockSuffix;
  const auto start = std::chrono::steady_clock::now();
  const auto deadline = start + timeout;
  const auto acquiring = [&](const Error& cause) {
    return wrap(fmt::format("acquiring lock {}", platform::pathText(lockPath)), cause);
  };
  bool told = false;

  for (;;) {
    // Created here, the file is velk's own and empty only until the pid is written; found, an
    // empty one may be an older velk's lock.
    platform::File file;
    int openErr = platform::File::openErrno(lockPath, platform::OpenMode::ReadWriteNew, kLockFileMode, file);
    const bool created = openErr == 0;
    if (openErr == EEXIST) openErr = platform::File::openErrno(lockPath, platform::OpenMode::LockFile, kLockFileMode, file);
    if (openErr != 0) return fail(acquiring(osError("open", platform::pathText(lockPath), openErr)));
    if (created) {
      // The pid goes in at once: an empty lock file is how an older velk marks its lock, and a
      // file of ours left empty (its creator lost the race for the lock it made) would be taken
      // for one by every waiter for as long as that rule honours it.
      (void)file.replaceContent(fmt::format("pid {}\n", platform::currentPid()));
      if (auto owner = platform::ownerForNew(lockPath)) (void)file.setOwner(*owner);
    }
    const int err = file.tryLock();
    if (err != 0 && err != EWOULDBLOCK) return fail(acquiring(osError("flock", platform::pathText(lockPath), err)));
    bool olderVelk = false;
    if (err == 0) {
      // The previous holder removed the name while we waited on its file: that file locks
      // nothing any more, the name's new file does.
      if (!file.isAt(lockPath)) continue;
      olderVelk = !created && olderVelkHolds(file);
      if (!olderVelk) {
        if (auto r = file.replaceContent(fmt::format("pid {}\n", platform::currentPid())); !r) {
          return fail(acquiring(r.error()));
        }
        return LockGuard(std::move(file), path);
      }
    }
    (void)file.close();  // a waiter holds nothing open, so a holder's removal never meets it

    const auto now = std::chrono::steady_clock::now();
    if (now > deadline) return fail(timedOut(lockPath, olderVelk));
    if (!told && now - start >= kWaitNotice) {
      told = true;
      fmt::print(stderr, "Waiting for lock {} (held by {})...\n", platform::pathText(lockPath),
                 holderText(lockPath, olderVelk));
      std::fflush(stderr);
    }
    std::this_thread::sleep_for(kLockPause);
  }
}

Result<LockGuard> lockStateFile(const fs::path& file) {
  if (auto dir = ensureStateDir(); !dir) return fail(dir.error());
  return Lock(file, kStateLockTimeout);
}

Result<void> writeStateFile(const fs::path& file, std::string_view text, platform::FileMode mode) {
  if (auto r = WriteFileAtomic(file, text, mode); !r) return fail(wrap("writing " + platform::pathText(file), r.error()));
  return {};
}

}  // namespace velk::state
