#include "state/files.h"

#include <algorithm>
#include <cerrno>
#include <optional>
#include <random>
#include <string>
#include <system_error>
#include <thread>

#include "platform/file.h"
#include "platform/fileio.h"

namespace velk::state {

namespace fs = std::filesystem;

namespace {

constexpr const char* kLockSuffix = ".lock";
constexpr platform::FileMode kLockFileMode = 0600;
constexpr auto kStaleAge = std::chrono::seconds(10);
constexpr auto kLockPause = std::chrono::milliseconds(50);
// Temporary files of WriteFileAtomic are "<base>.tmp-<digits>".
constexpr const char* kTempInfix = ".tmp-";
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
  return 0;
}

std::string randomDigits() {
  static thread_local std::mt19937 gen{std::random_device{}()};
  return std::to_string(gen());
}

// Removes the temporary file on every way out of WriteFileAtomic; after a successful rename the
// name no longer exists and the removal does nothing.
struct TempRemover {
  fs::path path;
  ~TempRemover() {
    if (!path.empty()) platform::removeFile(path);
  }
};

// The moment the lock file was taken, as wall-clock time; nullopt when it cannot be read (it
// may have vanished meanwhile), which counts as a live lock.
std::optional<std::chrono::system_clock::time_point> takenAt(const fs::path& lockPath) {
  std::error_code ec;
  const fs::file_time_type mtime = fs::last_write_time(lockPath, ec);
  if (ec) return std::nullopt;
  return std::chrono::time_point_cast<std::chrono::system_clock::duration>(
      std::chrono::file_clock::to_sys(mtime));
}

// The mode a file put in place with `options` ends with; none when the umask decides.
std::optional<platform::FileMode> finalMode(const fs::path& target, const WriteOptions& options) {
  if (options.mode || options.noReplace) return options.mode;
  std::error_code ec;
  const fs::file_status st = fs::symlink_status(target, ec);
  if (ec || !fs::is_regular_file(st)) return std::nullopt;
  return static_cast<platform::FileMode>(st.permissions() & fs::perms::mask);
}

// True for "<base>.tmp-<digits>", the names WriteFileAtomic gives its temporary files.
bool isTempOf(const std::string& name, const std::string& base) {
  const std::string prefix = base + kTempInfix;
  if (name.size() <= prefix.size() || !name.starts_with(prefix)) return false;
  return std::all_of(name.begin() + static_cast<std::ptrdiff_t>(prefix.size()), name.end(),
                     [](char c) { return c >= '0' && c <= '9'; });
}

// Removes the temporary files that writers of `path` killed mid-write left beside it. Called with
// the lock held: every live writer holds it while its temporary file exists, so what is there
// belongs to a dead one. The age test spares a writer that ignores the lock (an older velk).
void removeStaleTemps(const fs::path& path, std::chrono::system_clock::time_point now) {
  const fs::path dir = path.parent_path().empty() ? fs::path(".") : path.parent_path();
  const std::string base = platform::pathText(path.filename());
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    if (!isTempOf(platform::pathText(it->path().filename()), base)) continue;
    std::error_code statEc;
    if (!fs::is_regular_file(it->symlink_status(statEc)) || statEc) continue;
    const auto mtime = takenAt(it->path());
    if (mtime && now - *mtime > kStaleAge) platform::removeFile(it->path());
  }
}

// The error of a waiter whose time ran out: how long the holder has had the lock tells the user
// whether waiting longer or removing the file by hand is the answer.
Error timedOut(const fs::path& lockPath, std::chrono::system_clock::time_point now) {
  const std::string stale = fmt::format(
      "a lock older than {}s is treated as stale",
      std::chrono::duration_cast<std::chrono::seconds>(kStaleAge).count());
  const auto mtime = takenAt(lockPath);
  if (!mtime) {
    return errorf("timed out waiting for lock {} ({})", platform::pathText(lockPath), stale);
  }
  const auto held = std::max<std::chrono::seconds::rep>(
      0, std::chrono::duration_cast<std::chrono::seconds>(now - *mtime).count());
  return errorf("timed out waiting for lock {} (held for {}s; {})", platform::pathText(lockPath),
                held, stale);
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
  const fs::path base = target.filename();
  const fs::path pattern =
      dir / (base.native() + fs::path(std::string(kTempInfix) + "*").native());
  const std::optional<platform::FileMode> mode = finalMode(target, options);
  // A file whose mode the umask decides is created with 0666 and left as the kernel made it;
  // any other starts private and gets its mode once written.
  const platform::FileMode createMode = mode ? 0600 : 0666;

  // Declared before the file, so that on every way out the file is closed first: Windows does
  // not remove a file that is still open.
  TempRemover remover;
  platform::File file;
  int err = 0;
  fs::path tmp;
  for (int attempt = 0; attempt < kTempNameAttempts; ++attempt) {
    tmp = dir / (base.native() + fs::path(kTempInfix + randomDigits()).native());
    err = platform::File::openErrno(tmp, platform::OpenMode::ReadWriteNew, createMode, file);
    if (err != EEXIST) break;
  }
  if (err != 0) {
    return fail(wrap("creating temp file", osError("open", platform::pathText(pattern), err)));
  }
  remover.path = tmp;

  if (auto r = file.writeAll(data); !r) return fail(wrap("writing temp file", r.error()));
  if (mode) {
    if (auto r = file.setMode(*mode); !r) {
      return fail(wrap("setting permissions on temp file", r.error()));
    }
  }
  // Without this the rename can reach the disk before the data does, and a power cut leaves an
  // empty file where the old state file used to be.
  if (auto r = file.sync(); !r) return fail(wrap("syncing temp file", r.error()));
  if (auto r = file.close(); !r) return fail(wrap("closing temp file", r.error()));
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

LockGuard::LockGuard(fs::path lockPath) : path_(std::move(lockPath)) {}

LockGuard::LockGuard(LockGuard&& other) noexcept : path_(std::move(other.path_)) {
  other.path_.clear();
}

LockGuard& LockGuard::operator=(LockGuard&& other) noexcept {
  if (this != &other) {
    release();
    path_ = std::move(other.path_);
    other.path_.clear();
  }
  return *this;
}

LockGuard::~LockGuard() { release(); }

void LockGuard::release() {
  if (path_.empty()) return;
  platform::removeFile(path_);
  path_.clear();
}

namespace detail {

Result<LockGuard> lockWithClock(const fs::path& path, std::chrono::milliseconds timeout,
                                const WallClock& now) {
  fs::path lockPath = path;
  lockPath += kLockSuffix;
  const auto deadline = std::chrono::steady_clock::now() + timeout;

  for (;;) {
    platform::File file;
    const int err =
        platform::File::openErrno(lockPath, platform::OpenMode::CreateNew, kLockFileMode, file);
    if (err == 0) {
      (void)file.close();
      removeStaleTemps(path, now());
      return LockGuard(lockPath);
    }
    if (err != EEXIST) {
      return fail(wrap(fmt::format("acquiring lock {}", platform::pathText(lockPath)),
                       osError("open", platform::pathText(lockPath), err)));
    }

    // A holder that died leaves its lock file behind; once it is older than any protected
    // operation could take, it is broken. This runs before the deadline test so that a stale
    // lock is taken even by a waiter whose time is up.
    if (auto mtime = takenAt(lockPath)) {
      if (now() - *mtime > kStaleAge && platform::removeFile(lockPath) == 0) continue;
    }

    if (std::chrono::steady_clock::now() > deadline) return fail(timedOut(lockPath, now()));
    std::this_thread::sleep_for(kLockPause);
  }
}

}  // namespace detail

Result<LockGuard> Lock(const fs::path& path, std::chrono::milliseconds timeout) {
  return detail::lockWithClock(path, timeout, [] { return std::chrono::system_clock::now(); });
}

}  // namespace velk::state
