#include "installer/archive.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <memory>
#include <string>

#include "base/quote.h"
#include "platform/dynlib.h"

namespace velk::installer {
namespace fs = std::filesystem;

namespace {

struct Fd {
  int fd = -1;
  explicit Fd(int f) : fd(f) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

Result<void> writeAll(int fd, const char* data, size_t len, const fs::path& path) {
  while (len > 0) {
    const ssize_t n = ::write(fd, data, len);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(osError("write", path.string(), errno));
    }
    data += n;
    len -= static_cast<size_t>(n);
  }
  return {};
}

// A file being written beside its final place. Nothing is visible under the final name until
// commit() renames it there; a PendingFile dropped before that removes its temporary file.
class PendingFile {
 public:
  static Result<PendingFile> create(const fs::path& target) {
    std::string tmpl =
        (target.parent_path() / ("." + target.filename().string() + ".velk-XXXXXX")).string();
    const int fd = ::mkstemp(tmpl.data());
    if (fd < 0) return fail(osError("open", target.string(), errno));
    return PendingFile(fd, fs::path(tmpl), target);
  }
  PendingFile(PendingFile&& o) noexcept : fd_(o.fd_), tmp_(std::move(o.tmp_)), target_(o.target_) {
    o.fd_ = -1;
    o.tmp_.clear();
  }
  PendingFile(const PendingFile&) = delete;
  PendingFile& operator=(const PendingFile&) = delete;
  PendingFile& operator=(PendingFile&&) = delete;
  ~PendingFile() {
    if (fd_ >= 0) ::close(fd_);
    if (!tmp_.empty()) ::unlink(tmp_.c_str());
  }

  int fd() const { return fd_; }
  const fs::path& tempPath() const { return tmp_; }
  const fs::path& target() const { return target_; }

  Result<void> write(const char* data, size_t len) { return writeAll(fd_, data, len, target_); }
  Result<void> chmod(mode_t mode) {
    if (::fchmod(fd_, mode) != 0) return fail(osError("chmod", target_.string(), errno));
    return {};
  }
  Result<void> commit() {
    const int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0) return fail(osError("close", target_.string(), errno));
    if (::rename(tmp_.c_str(), target_.c_str()) != 0) {
      return fail(osError("rename", target_.string(), errno));
    }
    tmp_.clear();
    return {};
  }

 private:
  PendingFile(int fd, fs::path tmp, fs::path target)
      : fd_(fd), tmp_(std::move(tmp)), target_(std::move(target)) {}
  int fd_;
  fs::path tmp_;
  fs::path target_;
};

// libarchive is opened on first use, like libcurl: only installs read archives, and its
// dependency chain would otherwise be loaded at every start.
struct ArchiveApi {
  archive* (*read_new)();
  int (*read_free)(archive*);
  int (*read_support_format_zip_seekable)(archive*);
  int (*read_support_format_tar)(archive*);
  int (*read_support_filter_gzip)(archive*);
  int (*read_open_fd)(archive*, int, size_t);
  int (*read_next_header)(archive*, archive_entry**);
  la_ssize_t (*read_data)(archive*, void*, size_t);
  const char* (*error_string)(archive*);
  mode_t (*entry_filetype)(archive_entry*);
  mode_t (*entry_perm)(archive_entry*);
  const char* (*entry_pathname)(archive_entry*);
  const char* (*entry_hardlink)(archive_entry*);
};

#if defined(__APPLE__)
constexpr const char* kArchiveLibrary = "libarchive.13.dylib";
#else
constexpr const char* kArchiveLibrary = "libarchive.so.13";
#endif

// Filled once by loadArchive(); only read afterwards.
ArchiveApi lib{};

Result<void> loadArchive() {
  static Result<void> loaded = []() -> Result<void> {
    auto dl = platform::DynamicLibrary::open(kArchiveLibrary);
    if (!dl) return fail(dl.error());
    const bool ok = dl->bind(lib.read_new, "archive_read_new") &&
                    dl->bind(lib.read_free, "archive_read_free") &&
                    dl->bind(lib.read_support_format_zip_seekable, "archive_read_support_format_zip_seekable") &&
                    dl->bind(lib.read_support_format_tar, "archive_read_support_format_tar") &&
                    dl->bind(lib.read_support_filter_gzip, "archive_read_support_filter_gzip") &&
                    dl->bind(lib.read_open_fd, "archive_read_open_fd") &&
                    dl->bind(lib.read_next_header, "archive_read_next_header") &&
                    dl->bind(lib.read_data, "archive_read_data") &&
                    dl->bind(lib.error_string, "archive_error_string") &&
                    dl->bind(lib.entry_filetype, "archive_entry_filetype") &&
                    dl->bind(lib.entry_perm, "archive_entry_perm") &&
                    dl->bind(lib.entry_pathname, "archive_entry_pathname") &&
                    dl->bind(lib.entry_hardlink, "archive_entry_hardlink");
    if (!ok) return fail(Error(std::string("loading ") + kArchiveLibrary + ": a needed function is missing"));
    return {};
  }();
  return loaded;
}

struct ArchiveDeleter {
  void operator()(archive* a) const { lib.read_free(a); }
};
using ArchivePtr = std::unique_ptr<archive, ArchiveDeleter>;

Error archiveError(archive* a) {
  const char* s = lib.error_string(a);
  return Error(s != nullptr ? s : "unknown archive error");
}

fs::path outputPath(const fs::path& destDir, std::string_view binaryName,
                    std::string_view outputName) {
  return destDir / std::string(outputName.empty() ? binaryName : outputName);
}

// Only a regular file can be the program: a directory or link entry of the same name has no
// content worth installing, and writing it out would report an empty file as installed.
bool isCandidate(archive_entry* e, std::string_view binaryName) {
  if (lib.entry_filetype(e) != AE_IFREG || lib.entry_hardlink(e) != nullptr) return false;
  const char* name = lib.entry_pathname(e);
  return name != nullptr && matchesEntry(name, binaryName);
}

// Copies the current entry's content into `out`; the reader reports checksum failures (zip CRC,
// gzip trailer) as read errors here.
Result<void> copyEntry(archive* a, PendingFile& out) {
  std::array<char, 64 * 1024> buf{};
  for (;;) {
    const la_ssize_t n = lib.read_data(a, buf.data(), buf.size());
    if (n == 0) return {};
    if (n < 0) return fail(archiveError(a));
    if (auto w = out.write(buf.data(), static_cast<size_t>(n)); !w) return w;
  }
}

Result<int> openRead(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail(osError("open", path.string(), errno));
  return fd;
}

}  // namespace

bool isArchive(std::string_view name) { return name.ends_with(".zip") || name.ends_with(".tar.gz"); }

bool matchesEntry(std::string_view entryPath, std::string_view binaryName) {
  if (entryPath == binaryName) return true;
  const size_t slash = entryPath.rfind('/');
  const std::string_view last = slash == std::string_view::npos ? entryPath : entryPath.substr(slash + 1);
  return last == binaryName;
}

Result<void> extractArchive(const fs::path& archivePath, const fs::path& destDir,
                            std::string_view binaryName, std::string_view outputName) {
  const std::string p = archivePath.string();
  if (p.ends_with(".zip")) return extractZip(archivePath, destDir, binaryName, outputName);
  if (p.ends_with(".tar.gz")) return extractTarGz(archivePath, destDir, binaryName, outputName);
  return fail(errorf("unsupported archive format: {}", p));
}

Result<void> extractZip(const fs::path& archivePath, const fs::path& destDir,
                        std::string_view binaryName, std::string_view outputName) {
  auto fd = openRead(archivePath);
  if (!fd) return fail(wrap("opening zip", fd.error()));
  Fd file(*fd);
  if (auto loaded = loadArchive(); !loaded) return fail(wrap("opening zip", loaded.error()));
  ArchivePtr a(lib.read_new());
  // The seekable reader walks the central directory, the zip's own table of contents.
  lib.read_support_format_zip_seekable(a.get());
  if (lib.read_open_fd(a.get(), file.fd, 64 * 1024) != ARCHIVE_OK) {
    return fail(wrap("opening zip", archiveError(a.get())));
  }
  for (;;) {
    archive_entry* e = nullptr;
    const int rc = lib.read_next_header(a.get(), &e);
    if (rc == ARCHIVE_EOF) break;
    if (rc < ARCHIVE_WARN) return fail(wrap("opening zip", archiveError(a.get())));
    if (!isCandidate(e, binaryName)) continue;
    auto out = PendingFile::create(outputPath(destDir, binaryName, outputName));
    if (!out) return fail(wrap("creating output file", out.error()));
    if (auto r = out->chmod(0755); !r) return fail(wrap("creating output file", r.error()));
    if (auto r = copyEntry(a.get(), *out); !r) return fail(wrap("extracting", r.error()));
    if (auto r = out->commit(); !r) return fail(wrap("creating output file", r.error()));
    return {};
  }
  return fail(errorf("binary {} not found in zip archive", quote(binaryName)));
}

Result<void> extractTarGz(const fs::path& archivePath, const fs::path& destDir,
                          std::string_view binaryName, std::string_view outputName) {
  auto fd = openRead(archivePath);
  if (!fd) return fail(wrap("opening tar.gz", fd.error()));
  Fd file(*fd);
  // libarchive would quietly read an uncompressed tar too; this format is gzip or nothing.
  unsigned char magic[2] = {0, 0};
  if (::pread(file.fd, magic, 2, 0) != 2 || magic[0] != 0x1f || magic[1] != 0x8b) {
    return fail(wrap("reading gzip", Error("gzip: invalid header")));
  }
  if (auto loaded = loadArchive(); !loaded) return fail(wrap("opening tar.gz", loaded.error()));
  ArchivePtr a(lib.read_new());
  lib.read_support_filter_gzip(a.get());
  lib.read_support_format_tar(a.get());
  if (lib.read_open_fd(a.get(), file.fd, 64 * 1024) != ARCHIVE_OK) {
    return fail(wrap("reading gzip", archiveError(a.get())));
  }
  for (;;) {
    archive_entry* e = nullptr;
    const int rc = lib.read_next_header(a.get(), &e);
    if (rc == ARCHIVE_EOF) break;
    if (rc < ARCHIVE_WARN) return fail(wrap("reading tar", archiveError(a.get())));
    if (!isCandidate(e, binaryName)) continue;
    auto out = PendingFile::create(outputPath(destDir, binaryName, outputName));
    if (!out) return fail(wrap("creating output file", out.error()));
    if (auto r = out->chmod(lib.entry_perm(e) & 0777); !r) {
      return fail(wrap("creating output file", r.error()));
    }
    if (auto r = copyEntry(a.get(), *out); !r) return fail(wrap("extracting", r.error()));
    if (auto r = out->chmod(0755); !r) return fail(wrap("chmod output file", r.error()));
    if (auto r = out->commit(); !r) return fail(wrap("creating output file", r.error()));
    return {};
  }
  return fail(errorf("binary {} not found in tar.gz archive", quote(binaryName)));
}

Result<void> copyFile(const fs::path& src, const fs::path& dst) {
  auto in = openRead(src);
  if (!in) return fail(in.error());
  Fd from(*in);
  const int out = ::open(dst.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (out < 0) return fail(osError("open", dst.string(), errno));
  Fd to(out);
  std::array<char, 64 * 1024> buf{};
  for (;;) {
    const ssize_t n = ::read(from.fd, buf.data(), buf.size());
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(osError("read", src.string(), errno));
    }
    if (auto w = writeAll(to.fd, buf.data(), static_cast<size_t>(n), dst); !w) return w;
  }
  const int fdOut = to.fd;
  to.fd = -1;
  if (::close(fdOut) != 0) return fail(osError("close", dst.string(), errno));
  return {};
}

Result<void> placeFile(const fs::path& src, const fs::path& dst) {
  if (::chmod(src.c_str(), 0755) != 0) {
    return fail(wrap("setting executable bit", osError("chmod", src.string(), errno)));
  }
  if (::rename(src.c_str(), dst.c_str()) == 0) return {};
  if (errno != EXDEV) return fail(wrap("copying binary", osError("rename", dst.string(), errno)));
  // Another file system: copy beside the target, then rename over it in one step.
  auto pending = PendingFile::create(dst);
  if (!pending) return fail(wrap("copying binary", pending.error()));
  if (auto r = copyFile(src, pending->tempPath()); !r) return fail(wrap("copying binary", r.error()));
  if (auto r = pending->chmod(0755); !r) return fail(wrap("setting executable bit", r.error()));
  if (auto r = pending->commit(); !r) return fail(wrap("copying binary", r.error()));
  return {};
}

}  // namespace velk::installer
