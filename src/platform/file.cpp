/*
 * Wraps the operating system's file calls so that callers see one behaviour on POSIX and Windows.
 * A File owns one descriptor from open to close, and the path it was opened with serves the
 * messages and, on Windows, the mode change. Calls whose callers must tell reasons apart return 0
 * or an errno value; the others return a Result whose error text names the operation and the path.
 * For a replacement meant to survive a power cut the order counts: write, sync and close the new
 * file, then renameReplace it, then syncDir its directory.
 */
#include "platform/file.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>

#ifdef _WIN32
#include <io.h>
#include <windows.h>
#else
#include <sys/file.h>
#include <unistd.h>
#endif

namespace velk::platform {

// weakly_canonical resolves the part that exists and appends the rest: with /a/link pointing to
// /b, "/a/link/new" becomes "/b/new" even while "new" is missing.
std::string resolvedPathText(const std::filesystem::path& path) {
  std::error_code ec;
  const std::filesystem::path real = std::filesystem::weakly_canonical(path, ec);
  return pathText(ec ? path : real);
}

namespace fs = std::filesystem;

namespace {

#ifdef _WIN32
// The C runtime has no flags for refusing links or for opening without waiting, so here ReadInput
// equals Read and AppendNoFollow equals Append.
int openFlags(OpenMode how) {
  // Binary: the bytes are written as given, no line-ending translation. Not inherited: a child
  // started meanwhile must not keep a state file open.
  constexpr int common = _O_BINARY | _O_NOINHERIT;
  switch (how) {
    case OpenMode::Read:
    case OpenMode::ReadInput: return common | _O_RDONLY;
    case OpenMode::CreateNew: return common | _O_WRONLY | _O_CREAT | _O_EXCL;
    case OpenMode::Truncate: return common | _O_WRONLY | _O_CREAT | _O_TRUNC;
    case OpenMode::Append: return common | _O_WRONLY | _O_CREAT | _O_APPEND;
    case OpenMode::ReadWriteNew: return common | _O_RDWR | _O_CREAT | _O_EXCL;
    case OpenMode::AppendNoFollow: return common | _O_WRONLY | _O_CREAT | _O_APPEND;
    case OpenMode::LockFile: return common | _O_RDWR | _O_CREAT;
  }
  return common | _O_RDONLY;
}

// Only the owner's write bit counts: 0755 & 0200 is non-zero and gives a writable file, 0444 &
// 0200 is zero and gives a read-only one.
int windowsMode(FileMode mode) { return (mode & 0200) != 0 ? _S_IREAD | _S_IWRITE : _S_IREAD; }
#else
// O_CLOEXEC is in each mode because handOver turns velk into another program by execve: a
// descriptor without it would stay open there, and a lock taken through it would stay held.
int openFlags(OpenMode how) {
  switch (how) {
    case OpenMode::Read: return O_RDONLY | O_CLOEXEC;
    // O_NONBLOCK lets the open of a FIFO without a writer return at once, and O_NOCTTY keeps an
    // opened terminal from becoming velk's controlling terminal.
    case OpenMode::ReadInput: return O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY;
    case OpenMode::CreateNew: return O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC;
    case OpenMode::Truncate: return O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC;
    case OpenMode::Append: return O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC;
    case OpenMode::ReadWriteNew: return O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC;
    case OpenMode::AppendNoFollow: return O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC;
    // There is no O_TRUNC here: a process opens the file before it knows whether it gets the lock,
    // and must not wipe what the present holder wrote.
    case OpenMode::LockFile: return O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC;
  }
  return O_RDONLY | O_CLOEXEC;
}
#endif

}  // namespace

// In C++20 u8string yields char8_t, a type std::string does not accept, so the same bytes are
// copied through a cast.
std::string pathText(const fs::path& path) {
  const std::u8string u = path.u8string();
  return std::string(reinterpret_cast<const char*>(u.data()), u.size());
}

// `out` is reset first, which closes a file it still held, and after a failure it is left not
// open.
int File::openErrno(const fs::path& path, OpenMode how, FileMode perm, File& out) {
  out = File();
#ifdef _WIN32
  const int fd = ::_wopen(path.c_str(), openFlags(how), windowsMode(perm));
#else
  int fd;
  // A signal can interrupt an open that waits, such as one on a FIFO; that is no failure of the
  // file, so the call is repeated.
  do fd = ::open(path.c_str(), openFlags(how), static_cast<mode_t>(perm));
  while (fd < 0 && errno == EINTR);
#endif
  if (fd < 0) return errno;
  out.fd_ = fd;
  out.path_ = path;
  return 0;
}

Result<File> File::open(const fs::path& path, OpenMode how, FileMode perm) {
  File f;
  if (int err = openErrno(path, how, perm, f)) return fail(osError("open", pathText(path), err));
  return f;
}

// The source gives up its descriptor; otherwise both destructors would close the same number.
File::File(File&& other) noexcept : fd_(other.fd_), path_(std::move(other.path_)) { other.fd_ = -1; }

File& File::operator=(File&& other) noexcept {
  // Without this check a self-move would close the descriptor and then lose it.
  if (this != &other) {
    if (fd_ >= 0) (void)close();
    fd_ = other.fd_;
    path_ = std::move(other.path_);
    other.fd_ = -1;
  }
  return *this;
}

File::~File() {
  if (fd_ >= 0) (void)close();
}

// The system may accept fewer bytes than offered, so the loop drops what was taken and offers the
// rest: of 10 bytes with 4 accepted, the next call gets the last 6. After an error, part of the
// data may already be in the file.
Result<void> File::writeAll(std::string_view data) {
  while (!data.empty()) {
#ifdef _WIN32
    // _write takes an unsigned count; large buffers go in 1 GiB pieces.
    const unsigned chunk = data.size() > (1u << 30) ? (1u << 30) : static_cast<unsigned>(data.size());
    const int n = ::_write(fd_, data.data(), chunk);
#else
    const ssize_t n = ::write(fd_, data.data(), data.size());
#endif
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(osError("write", pathText(path_), errno));
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

// One successful call ends the loop, so fewer than `len` bytes does not mean the end of the file;
// only 0 does, given a `len` above 0. The loop is there to repeat an interrupted read.
Result<std::size_t> File::read(char* buf, std::size_t len) {
  for (;;) {
#ifdef _WIN32
    const unsigned chunk = len > (1u << 30) ? (1u << 30) : static_cast<unsigned>(len);
    const int n = ::_read(fd_, buf, chunk);
#else
    const ssize_t n = ::read(fd_, buf, len);
#endif
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) return fail(osError("read", pathText(path_), errno));
  }
}

// On Windows only existence and type are checked, so 0 there says nothing about access rights.
int enterableDir(const std::filesystem::path& dir) {
#ifdef _WIN32
  struct _stat64 st {};
  if (::_wstat64(dir.c_str(), &st) != 0) return errno;
  if ((st.st_mode & _S_IFMT) != _S_IFDIR) return ENOTDIR;
#else
  struct stat st {};
  if (::stat(dir.c_str(), &st) != 0) return errno;
  if (!S_ISDIR(st.st_mode)) return ENOTDIR;
  // Entering needs search permission on the directory itself.
  if (::access(dir.c_str(), X_OK) != 0) return errno;
#endif
  return 0;
}

Result<void> File::seek(std::uint64_t offset) {
#ifdef _WIN32
  const bool ok = ::_lseeki64(fd_, static_cast<__int64>(offset), SEEK_SET) >= 0;
#else
  const bool ok = ::lseek(fd_, static_cast<off_t>(offset), SEEK_SET) >= 0;
#endif
  if (!ok) return fail(osError("seek", pathText(path_), errno));
  return {};
}

// POSIX changes the open file itself, even after it was renamed, and fchmod applies the bits
// without the umask that narrows the mode given to open. Windows goes through the stored path, so
// the name must still belong to this file.
Result<void> File::setMode(FileMode mode) {
#ifdef _WIN32
  // No descriptor form on Windows; the attribute belongs to the name.
  if (::_wchmod(path_.c_str(), windowsMode(mode)) != 0) {
    return fail(osError("chmod", pathText(path_), errno));
  }
#else
  if (::fchmod(fd_, static_cast<mode_t>(mode)) != 0) {
    return fail(osError("chmod", pathText(path_), errno));
  }
#endif
  return {};
}

Result<FileInfo> File::info() const {
#ifdef _WIN32
  struct _stat64 st {};
  if (::_fstat64(fd_, &st) != 0) return fail(osError("stat", pathText(path_), errno));
  return FileInfo{(st.st_mode & _S_IFMT) == _S_IFREG, (st.st_mode & _S_IFMT) == _S_IFDIR,
                  static_cast<std::uint64_t>(st.st_size)};
#else
  struct stat st {};
  if (::fstat(fd_, &st) != 0) return fail(osError("stat", pathText(path_), errno));
  // A FIFO or a device is neither regular nor a directory, so both flags are false for it.
  return FileInfo{S_ISREG(st.st_mode), S_ISDIR(st.st_mode), static_cast<std::uint64_t>(st.st_size)};
#endif
}

// This covers the file's content; the name it gets by a later rename is the business of syncDir.
Result<void> File::sync() {
#ifdef _WIN32
  if (::_commit(fd_) != 0) return fail(osError("sync", pathText(path_), errno));
#else
  if (::fsync(fd_) != 0) return fail(osError("sync", pathText(path_), errno));
#endif
  return {};
}

Result<void> File::close() {
  const int fd = fd_;
  // The number is forgotten before closing, whatever the outcome: the system may hand it out again
  // at once, and a second close from the destructor would then hit another file. Closing a File
  // that is not open succeeds.
  fd_ = -1;
  if (fd < 0) return {};
#ifdef _WIN32
  if (::_close(fd) != 0) return fail(osError("close", pathText(path_), errno));
#else
  // The descriptor is gone after close whatever it returns; EINTR must not lead to a retry.
  if (::close(fd) != 0 && errno != EINTR) return fail(osError("close", pathText(path_), errno));
#endif
  return {};
}

#ifdef _WIN32
namespace {
// The byte the lock covers: far past any content, because Windows byte-range locks are
// mandatory and would otherwise keep waiters from reading the holder's pid.
constexpr DWORD kLockOffsetHigh = 0x40000000;

// Accepts an invalid handle, so that isAt can pass on the result of CreateFileW unchecked.
bool fileId(HANDLE h, BY_HANDLE_FILE_INFORMATION& info) {
  return h != INVALID_HANDLE_VALUE && ::GetFileInformationByHandle(h, &info) != 0;
}
}  // namespace

int File::tryLock() {
  const auto h = reinterpret_cast<HANDLE>(::_get_osfhandle(fd_));
  OVERLAPPED at{};
  // This is the upper half of a 64-bit offset, so the locked byte lies at 0x40000000 * 2^32 =
  // 2^62. Each process must use the same offset, or their locks would not meet.
  at.OffsetHigh = kLockOffsetHigh;
  if (::LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at)) return 0;
  const DWORD code = ::GetLastError();
  return code == ERROR_LOCK_VIOLATION || code == ERROR_IO_PENDING ? EWOULDBLOCK : EIO;
}

bool File::isAt(const fs::path& path) const {
  BY_HANDLE_FILE_INFORMATION mine{}, named{};
  if (!fileId(reinterpret_cast<HANDLE>(::_get_osfhandle(fd_)), mine)) return false;
  // Access 0 asks only for the file's attributes, the backup flag allows directories, and the
  // reparse flag opens a link itself, so a link pointing to this file does not count as the file.
  HANDLE h = ::CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  // A file index is unique only within its volume, hence the serial number as well.
  const bool same = fileId(h, named) && mine.dwVolumeSerialNumber == named.dwVolumeSerialNumber &&
                    mine.nFileIndexHigh == named.nFileIndexHigh && mine.nFileIndexLow == named.nFileIndexLow;
  if (h != INVALID_HANDLE_VALUE) ::CloseHandle(h);
  return same;
}

Result<void> File::replaceContent(std::string_view data) {
  if (::_chsize_s(fd_, 0) != 0) return fail(osError("write", pathText(path_), errno));
  // Cutting the file does not move the position. Without the seek, a write after 6 earlier bytes
  // would start at offset 6 and leave zeros before it.
  if (auto r = seek(0); !r) return r;
  return writeAll(data);
}

// Ownership calls do nothing on Windows and report success or no owner, so callers need no
// platform branch.
Result<void> File::setOwner(const Owner&) { return {}; }

std::optional<Owner> ownerOf(const fs::path&) { return std::nullopt; }
std::optional<Owner> ownerForNew(const fs::path&) { return std::nullopt; }
void giveTo(const fs::path&, const Owner&) {}
#else
// A flock belongs to the open file, not to the process: a second open of the same path within velk
// is refused too. EAGAIN is mapped so that callers compare with one value.
int File::tryLock() {
  for (;;) {
    if (::flock(fd_, LOCK_EX | LOCK_NB) == 0) return 0;
    if (errno != EINTR) return errno == EAGAIN ? EWOULDBLOCK : errno;
  }
}

bool File::isAt(const fs::path& path) const {
  struct stat mine {}, named {};
  // lstat looks at the name itself, so a link put in the file's place counts as another file.
  // While the descriptor is open its inode number cannot be reused, which makes the comparison
  // below reliable.
  if (::fstat(fd_, &mine) != 0 || ::lstat(path.c_str(), &named) != 0) return false;
  return mine.st_dev == named.st_dev && mine.st_ino == named.st_ino;
}

// The file is empty between the cut and the write, so a reader may see no content, and a failed
// write leaves it empty or partly written.
Result<void> File::replaceContent(std::string_view data) {
  if (::ftruncate(fd_, 0) != 0) return fail(osError("write", pathText(path_), errno));
  if (auto r = seek(0); !r) return r;
  return writeAll(data);
}

Result<void> File::setOwner(const Owner& owner) {
  if (::fchown(fd_, owner.uid, owner.gid) != 0) return fail(osError("chown", pathText(path_), errno));
  return {};
}

std::optional<Owner> ownerOf(const fs::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return std::nullopt;
  return Owner{st.st_uid, st.st_gid};
}

std::optional<Owner> ownerForNew(const fs::path& path) {
  if (::geteuid() != 0) return std::nullopt;
  fs::path dir = path.parent_path();
  // A bare name such as "state" has no parent path and lands in the working directory.
  if (dir.empty()) dir = ".";
  struct stat st {};
  // Here stat follows links, because the new file lands in the directory the link leads to. A
  // directory owned by 1000:1000 gives that pair; one owned by uid 0 gives none.
  if (::stat(dir.c_str(), &st) != 0 || st.st_uid == 0) return std::nullopt;
  return Owner{st.st_uid, st.st_gid};
}

void giveTo(const fs::path& path, const Owner& owner) { (void)::lchown(path.c_str(), owner.uid, owner.gid); }
#endif

// Creates only the last part of the path; its parents must exist. On POSIX the umask narrows
// `mode`.
int makeDir(const fs::path& dir, FileMode mode) {
#ifdef _WIN32
  (void)mode;  // directories carry no read-only meaning worth setting
  return ::_wmkdir(dir.c_str()) == 0 ? 0 : errno;
#else
  return ::mkdir(dir.c_str(), static_cast<mode_t>(mode)) == 0 ? 0 : errno;
#endif
}

Result<void> setMode(const fs::path& path, FileMode mode) {
#ifdef _WIN32
  // A directory's read-only attribute means nothing to Windows programs; only files get it.
  std::error_code ec;
  if (fs::is_directory(path, ec)) return {};
  if (::_wchmod(path.c_str(), windowsMode(mode)) != 0) {
    return fail(osError("chmod", pathText(path), errno));
  }
#else
  if (::chmod(path.c_str(), static_cast<mode_t>(mode)) != 0) {
    return fail(osError("chmod", pathText(path), errno));
  }
#endif
  return {};
}

// Both names must be on one file system: rename refuses to cross, and MoveFileExW is not given the
// flag that would allow a copy.
Result<void> renameReplace(const fs::path& from, const fs::path& to) {
#ifdef _WIN32
  if (!::MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    return fail(Error(fmt::format("rename {} {}: {}", pathText(from), pathText(to),
                                  win32ErrorText(::GetLastError()))));
  }
#else
  if (::rename(from.c_str(), to.c_str()) != 0) {
    return fail(osError("rename", pathText(from) + " " + pathText(to), errno));
  }
#endif
  return {};
}

Result<void> renameNoReplace(const fs::path& from, const fs::path& to) {
#ifdef _WIN32
  // Without MOVEFILE_REPLACE_EXISTING the move fails when the name is taken.
  if (!::MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_WRITE_THROUGH)) {
    return fail(Error(fmt::format("rename {} {}: {}", pathText(from), pathText(to),
                                  win32ErrorText(::GetLastError()))));
  }
#else
  int err = 0;
#ifdef RENAME_NOREPLACE
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) != 0) {
    err = errno;
  }
#else
  // Headers without the flag take the hard link path below, through the same error value a
  // refusing file system gives.
  err = EINVAL;
#endif
  // File systems without the no-replace rename get the same guarantee from a hard link, which
  // never replaces a name, followed by removing the old one.
  if (err == EINVAL || err == ENOSYS) {
    // A taken name makes link fail with EEXIST, and `from` then stays untouched. On success the
    // file has both names until the unlink.
    err = ::link(from.c_str(), to.c_str()) == 0 ? 0 : errno;
    if (err == 0) ::unlink(from.c_str());
  }
  if (err != 0) return fail(osError("rename", pathText(from) + " " + pathText(to), err));
#endif
  return {};
}

int removeFile(const fs::path& path) {
#ifdef _WIN32
  return ::_wunlink(path.c_str()) == 0 ? 0 : errno;
#else
  return ::unlink(path.c_str()) == 0 ? 0 : errno;
#endif
}

void syncDir(const fs::path& dir) {
#ifdef _WIN32
  (void)dir;  // MOVEFILE_WRITE_THROUGH already waited for the rename to reach the disk
#else
  // File systems that cannot sync a directory say so with EINVAL; nothing to report.
  const int fd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // An empty `dir`, as the parent path of a bare name gives, was opened as "." above.
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
#endif
}

#ifdef _WIN32
// The system allocates the buffer and stores its address in `buf`, hence the cast of &buf and the
// LocalFree at the end. Inserts are ignored because no arguments are passed for placeholders such
// as %1.
std::string win32ErrorText(unsigned long code) {
  wchar_t* buf = nullptr;
  const DWORD n = ::FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                       FORMAT_MESSAGE_IGNORE_INSERTS,
                                   nullptr, code, 0, reinterpret_cast<wchar_t*>(&buf), 0, nullptr);
  std::string text;
  if (n > 0 && buf != nullptr) {
    std::wstring w(buf, n);
    while (!w.empty() && (w.back() == L'\n' || w.back() == L'\r' || w.back() == L' ')) {
      w.pop_back();
    }
    text = pathText(fs::path(w));
  } else {
    // A code without a system message still gives a usable text: 99999 would read "error 99999".
    text = fmt::format("error {}", code);
  }
  if (buf != nullptr) ::LocalFree(buf);
  return text;
}
#endif

}  // namespace velk::platform
