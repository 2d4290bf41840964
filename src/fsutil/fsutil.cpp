#include "fsutil/fsutil.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <random>
#include <string>
#include <thread>

#include "platform/home.h"

namespace velk::fsutil {

namespace fs = std::filesystem;

namespace {

constexpr const char* kStateDirName = ".velk";
constexpr const char* kLockSuffix = ".lock";
constexpr mode_t kStateDirMode = 0700;
constexpr mode_t kLockFileMode = 0600;
constexpr auto kStaleAge = std::chrono::seconds(10);
constexpr auto kLockPause = std::chrono::milliseconds(50);
// As many attempts at an unused temporary name as any sane directory could need.
constexpr int kTempNameAttempts = 10000;

// Creates `dir` and its missing parents with `mode`; on failure `failed` names the directory
// whose creation failed, and the errno is returned.
int mkdirAll(const fs::path& dir, mode_t mode, fs::path& failed) {
  struct stat st {};
  if (::stat(dir.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return 0;
    failed = dir;
    return ENOTDIR;
  }
  fs::path parent = dir.parent_path();
  if (!dir.has_filename()) parent = parent.parent_path();  // "a/b/" names "a/b"
  if (!parent.empty() && parent != dir) {
    if (int err = mkdirAll(parent, mode, failed)) return err;
  }
  if (::mkdir(dir.c_str(), mode) != 0) {
    int err = errno;
    // Another process may have created it between our stat and mkdir.
    if (err == EEXIST && ::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return 0;
    failed = dir;
    return err;
  }
  return 0;
}

std::string randomDigits() {
  static thread_local std::mt19937 gen{std::random_device{}()};
  return std::to_string(gen());
}

int writeAll(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return 0;
}

// Makes a finished rename survive a power cut: the directory entry itself must reach the disk.
// File systems that cannot sync a directory say so with EINVAL; the rename has happened either
// way, so nothing is reported.
void syncDir(const fs::path& dir) {
  int fd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

// Removes the temporary file on every way out of WriteFileAtomic; after a successful rename the
// name no longer exists and the removal does nothing.
struct TempRemover {
  fs::path path;
  ~TempRemover() { ::unlink(path.c_str()); }
};

}  // namespace

Result<fs::path> VelkDir() {
  auto home = platform::homeDir();
  if (!home) return fail(wrap("getting home directory", home.error()));
  fs::path dir = *home / kStateDirName;
  fs::path failed;
  if (int err = mkdirAll(dir, kStateDirMode, failed)) {
    return fail(wrap(fmt::format("creating {}", dir.string()), osError("mkdir", failed.string(), err)));
  }
  // An existing directory may have been created wider by hand or by an older tool.
  ::chmod(dir.c_str(), kStateDirMode);
  return dir;
}

Result<void> WriteFileAtomic(const fs::path& target, std::string_view data, mode_t mode) {
  const fs::path dir = target.parent_path();
  const std::string base = target.filename().string();
  const fs::path pattern = dir / (base + ".tmp-*");

  int fd = -1;
  fs::path tmp;
  for (int attempt = 0; attempt < kTempNameAttempts; ++attempt) {
    tmp = dir / (base + ".tmp-" + randomDigits());
    fd = ::open(tmp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0 || errno != EEXIST) break;
  }
  if (fd < 0) {
    return fail(wrap("creating temp file", osError("open", pattern.string(), errno)));
  }
  TempRemover remover{tmp};

  if (int err = writeAll(fd, data)) {
    ::close(fd);
    return fail(wrap("writing temp file", osError("write", tmp.string(), err)));
  }
  if (::fchmod(fd, mode) != 0) {
    int err = errno;
    ::close(fd);
    return fail(wrap("setting permissions on temp file", osError("chmod", tmp.string(), err)));
  }
  // Without this the rename can reach the disk before the data does, and a power cut leaves an
  // empty file where the old state file used to be.
  if (::fsync(fd) != 0) {
    int err = errno;
    ::close(fd);
    return fail(wrap("syncing temp file", osError("sync", tmp.string(), err)));
  }
  if (::close(fd) != 0) {
    return fail(wrap("closing temp file", osError("close", tmp.string(), errno)));
  }
  if (::rename(tmp.c_str(), target.c_str()) != 0) {
    return fail(wrap("renaming temp file into place",
                     osError("rename", tmp.string() + " " + target.string(), errno)));
  }
  syncDir(dir);
  return {};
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
  ::unlink(path_.c_str());
  path_.clear();
}

namespace detail {

Result<LockGuard> lockWithClock(const fs::path& path, std::chrono::milliseconds timeout,
                                const WallClock& now) {
  fs::path lockPath = path;
  lockPath += kLockSuffix;
  const auto deadline = std::chrono::steady_clock::now() + timeout;

  for (;;) {
    int fd = ::open(lockPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, kLockFileMode);
    if (fd >= 0) {
      ::close(fd);
      return LockGuard(lockPath);
    }
    if (errno != EEXIST) {
      return fail(wrap(fmt::format("acquiring lock {}", lockPath.string()),
                       osError("open", lockPath.string(), errno)));
    }

    // A holder that died leaves its lock file behind; once it is older than any protected
    // operation could take, it is broken. This runs before the deadline test so that a stale
    // lock is taken even by a waiter whose time is up.
    struct stat st {};
    if (::stat(lockPath.c_str(), &st) == 0) {
      auto mtime = std::chrono::system_clock::time_point(
          std::chrono::duration_cast<std::chrono::system_clock::duration>(
              std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
      if (now() - mtime > kStaleAge && ::unlink(lockPath.c_str()) == 0) continue;
    }

    if (std::chrono::steady_clock::now() > deadline) {
      return fail(errorf("timed out waiting for lock {}", lockPath.string()));
    }
    std::this_thread::sleep_for(kLockPause);
  }
}

}  // namespace detail

Result<LockGuard> Lock(const fs::path& path, std::chrono::milliseconds timeout) {
  return detail::lockWithClock(path, timeout, [] { return std::chrono::system_clock::now(); });
}

}  // namespace velk::fsutil
