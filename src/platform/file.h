#pragma once
// Files opened by descriptor, with the OS's own error wording, on every platform velk builds
// for. State files, downloads, shims and archive entries are written through this so that the
// callers stay free of platform headers.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace velk::platform {

// POSIX permission bits (0755, 0600, ...). Windows reduces them to the read-only attribute: a
// mode without the owner's write bit makes the file read-only; the other bits are dropped.
using FileMode = unsigned;

enum class OpenMode {
  Read,       // an existing file, read only
  CreateNew,  // a new file; an existing one is an error (EEXIST)
  Truncate,   // created when missing, emptied when present; write only
  Append,     // created when missing, written at its end
  ReadWriteNew,  // like CreateNew, but readable too
  AppendNoFollow,  // like Append, but a symbolic link in the last place is an error (POSIX)
  ReadInput,  // like Read, but opening never waits (a FIFO with no writer, a terminal device)
  LockFile,   // read and write, created when missing, kept as it is when present; a symbolic
              // link in the last place is an error (POSIX)
};

// Who owns a file (POSIX user and group ids; Windows has none velk changes).
struct Owner {
  unsigned uid = 0;
  unsigned gid = 0;
  bool operator==(const Owner&) const = default;
};

// What fstat says about an open file.
struct FileInfo {
  bool regular = false;
  bool directory = false;
  std::uint64_t size = 0;
};

// A path as UTF-8 text, for messages and for the places where a path travels as a string.
std::string pathText(const std::filesystem::path& path);
// The path's text with links resolved (as far as the path exists), so that a place reached
// through a link is the same place; the path as given when it cannot be resolved.
std::string resolvedPathText(const std::filesystem::path& path);

class File {
 public:
  // Error: "open PATH: <OS reason>" (kind NotFound for a missing file or directory).
  static Result<File> open(const std::filesystem::path& path, OpenMode how,
                           FileMode perm = 0666);
  // The same for callers that must tell the reasons apart (EEXIST): 0 or the errno value.
  static int openErrno(const std::filesystem::path& path, OpenMode how, FileMode perm, File& out);

  File() = default;
  File(File&& other) noexcept;
  File& operator=(File&& other) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  ~File();  // closes without reporting; call close() where a failed close matters

  bool isOpen() const { return fd_ >= 0; }
  const std::filesystem::path& path() const { return path_; }

  // "write PATH: <reason>"
  Result<void> writeAll(std::string_view data);
  // Up to `len` bytes; 0 at the end of the file. "read PATH: <reason>"
  Result<std::size_t> read(char* buf, std::size_t len);
  // Moves to `offset` bytes from the start. "seek PATH: <reason>"
  Result<void> seek(std::uint64_t offset);
  // "chmod PATH: <reason>"
  Result<void> setMode(FileMode mode);
  // The open file's type and size. "stat PATH: <reason>"
  Result<FileInfo> info() const;
  // Waits until the data is on the disk. "sync PATH: <reason>"
  Result<void> sync();
  // "close PATH: <reason>"
  Result<void> close();

  // Tries to take the exclusive lock the kernel keeps for this open file (flock; LockFileEx on
  // Windows), without waiting: 0 when taken, EWOULDBLOCK while another open file holds it, or
  // the errno of a failure. The kernel releases it when the file is closed, however velk ends.
  int tryLock();
  // Whether `path` still names this open file: false once the name was removed or now names
  // another file.
  bool isAt(const std::filesystem::path& path) const;
  // Makes `data` the file's whole content. "write PATH: <reason>"
  Result<void> replaceContent(std::string_view data);
  // Gives the open file to `owner`. "chown PATH: <reason>" (nothing is done on Windows)
  Result<void> setOwner(const Owner& owner);

 private:
  int fd_ = -1;
  std::filesystem::path path_;
};

// Creates one directory with `mode`; returns 0 or the errno value (EEXIST when something is
// already there).
int makeDir(const std::filesystem::path& dir, FileMode mode);

// Sets the mode of an existing file or directory. "chmod PATH: <reason>"
Result<void> setMode(const std::filesystem::path& path, FileMode mode);

// Moves `from` over `to`, replacing a file that is there, in one step.
// "rename FROM TO: <reason>"
Result<void> renameReplace(const std::filesystem::path& from, const std::filesystem::path& to);

// Moves `from` to `to` in one step only when nothing is at `to`; an existing file (or link) there
// is kept and the move fails. "rename FROM TO: <reason>"
Result<void> renameNoReplace(const std::filesystem::path& from, const std::filesystem::path& to);

// Whether velk could make `dir` its working directory: 0, or the errno value a change into it
// would meet (ENOTDIR for something that is not a directory). Nothing is changed.
int enterableDir(const std::filesystem::path& dir);

// The owner of what is at `path` (a link itself, not what it points to); none when it cannot be
// read, and always none on Windows.
std::optional<Owner> ownerOf(const std::filesystem::path& path);

// Who a file velk creates at `path` should belong to: when velk runs as root (sudo -E, a
// container) the owner of the directory it goes in, so that the user who owns that directory
// (their home, their project) keeps full use of it; none when velk's own user is right (not
// root, or the directory is root's, or its owner cannot be read).
std::optional<Owner> ownerForNew(const std::filesystem::path& path);

// Gives what is at `path` (a link itself) to `owner`; errors are ignored, as the file is
// usable either way by velk's own run.
void giveTo(const std::filesystem::path& path, const Owner& owner);

// Removes a file (not a directory); returns 0 or the errno value.
int removeFile(const std::filesystem::path& path);

// Makes a finished rename survive a power cut where the system needs the directory itself
// synced; errors are ignored (the rename has happened either way).
void syncDir(const std::filesystem::path& dir);

#ifdef _WIN32
// The system's message for a Win32 error code, as UTF-8 without the trailing line break.
std::string win32ErrorText(unsigned long code);
#endif

}  // namespace velk::platform
