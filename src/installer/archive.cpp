#include "installer/archive.h"

#include <array>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "base/quote.h"
#include "installer/files.h"
#include "installer/zipdir.h"
#include "platform/archivelib.h"
#include "platform/file.h"
#include "platform/tempdir.h"

namespace velk::installer {
namespace fs = std::filesystem;

namespace {

using platform::pathText;

// An error about `from` reworded as one about `to`: "OP FROM: reason" becomes "OP TO: reason".
Error reworded(const Error& e, std::string_view op, std::string_view from, const fs::path& to) {
  const std::string prefix = fmt::format("{} {}: ", op, from);
  if (!e.message().starts_with(prefix)) return e;
  return Error(fmt::format("{} {}: {}", op, pathText(to), e.message().substr(prefix.size())), e.kind());
}

// A file being written beside its final place. Nothing is visible under the final name until
// commit() renames it there; a PendingFile dropped before that removes its temporary file.
// Errors name the final file, the one the user knows of.
class PendingFile {
 public:
  static Result<PendingFile> create(const fs::path& target) {
    // What killed installs left of this file goes before another is added.
    platform::sweepDeadTemps(target);
    static std::atomic<std::uint64_t> count{0};
    int err = EEXIST;
    fs::path tmp;
    for (int attempt = 0; attempt < 100 && err == EEXIST; ++attempt) {
      tmp = platform::tempPathFor(target, count.fetch_add(1));
      platform::File file;
      err = platform::File::openErrno(tmp, platform::OpenMode::CreateNew, 0600, file);
      if (err == 0) {
        // Run as root for a user's directory (sudo -E), the program is theirs.
        if (auto owner = platform::ownerForNew(target)) (void)file.setOwner(*owner);
        return PendingFile(std::move(file), tmp, target);
      }
    }
    return fail(osError("open", pathText(target), err));
  }
  PendingFile(PendingFile&& o) noexcept
      : file_(std::move(o.file_)), tmp_(std::move(o.tmp_)), target_(std::move(o.target_)), listed_(std::move(o.listed_)) {
    o.tmp_.clear();
  }
  PendingFile(const PendingFile&) = delete;
  PendingFile& operator=(const PendingFile&) = delete;
  PendingFile& operator=(PendingFile&&) = delete;
  ~PendingFile() {
    (void)file_.close();
    if (tmp_.empty()) return;
    listed_.keep();
    // A mode without the write bit would make the file undeletable on Windows.
    (void)platform::setMode(tmp_, 0600);
    platform::removeFile(tmp_);
  }

  const fs::path& tempPath() const { return tmp_; }

  Result<void> write(const char* data, size_t len) {
    if (auto r = file_.writeAll(std::string_view(data, len)); !r) return fail(aboutTarget(r.error(), "write"));
    return {};
  }
  Result<void> chmod(platform::FileMode mode) {
    if (auto r = file_.setMode(mode); !r) return fail(aboutTarget(r.error(), "chmod"));
    return {};
  }
  Result<void> commit() {
    if (auto r = file_.close(); !r) return fail(aboutTarget(r.error(), "close"));
    if (auto r = platform::renameReplace(tmp_, target_); !r) {
      // "rename TMP TARGET: reason" names the target alone, like the other errors.
      return fail(reworded(r.error(), "rename", pathText(tmp_) + " " + pathText(target_), target_));
    }
    listed_.keep();
    tmp_.clear();
    return {};
  }

 private:
  PendingFile(platform::File file, fs::path tmp, fs::path target)
      : file_(std::move(file)), tmp_(std::move(tmp)), target_(std::move(target)), listed_(tmp_) {}
  Error aboutTarget(const Error& e, std::string_view op) const {
    return reworded(e, op, pathText(tmp_), target_);
  }

  platform::File file_;
  fs::path tmp_;
  fs::path target_;
  platform::RemoveOnSignal listed_;  // a signal that ends velk removes the temporary file too
};

// Every libarchive call goes through the functions platform/archivelib.h opened.
const platform::ArchiveApi& lib() { return platform::archiveApi(); }

struct ArchiveDeleter {
  void operator()(archive* a) const { lib().read_free(a); }
};
using ArchivePtr = std::unique_ptr<archive, ArchiveDeleter>;

Error archiveError(archive* a) {
  const char* s = lib().error_string(a);
  return Error(s != nullptr ? s : "unknown archive error");
}

fs::path outputPath(const fs::path& destDir, std::string_view binaryName,
                    std::string_view outputName) {
  return destDir / pathFromText(outputName.empty() ? binaryName : outputName);
}

// Only a regular file can be the program: a directory or link entry of the same name has no
// content worth installing, and writing it out would report an empty file as installed.
bool isCandidate(archive_entry* e, std::string_view binaryName) {
  if (lib().entry_filetype(e) != AE_IFREG || lib().entry_hardlink(e) != nullptr) return false;
  const char* name = lib().entry_pathname(e);
  return name != nullptr && matchesEntry(name, binaryName);
}

// Copies the current entry's content into `out`; the reader reports checksum failures (zip CRC,
// gzip trailer) as read errors here.
Result<void> copyEntry(archive* a, PendingFile& out) {
  std::array<char, 64 * 1024> buf{};
  for (;;) {
    const auto n = lib().read_data(a, buf.data(), buf.size());
    if (n == 0) return {};
    if (n < 0) return fail(archiveError(a));
    if (auto w = out.write(buf.data(), static_cast<size_t>(n)); !w) return w;
  }
}

Result<platform::File> openRead(const fs::path& path) {
  return platform::File::open(path, platform::OpenMode::Read);
}

// The archive is handed to the reader by name: it seeks in zips, which it does on its own file.
int openArchive(archive* a, const fs::path& path) { return lib().read_open_filename(a, path.c_str(), 64 * 1024); }

// The first bytes of the file, fewer when it is shorter.
Result<std::string> readHead(platform::File& file, size_t n) {
  std::string head(n, '\0');
  size_t got = 0;
  while (got < n) {
    auto r = file.read(head.data() + got, n - got);
    if (!r) return fail(r.error());
    if (*r == 0) break;
    got += *r;
  }
  head.resize(got);
  return head;
}

// The stream libarchive reads one zip entry from: a local header rebuilt from the central
// directory, then the entry's data as stored in the file.
struct EntryStream {
  ZipFile* zip = nullptr;
  std::string header;
  bool headerSent = false;
  std::uint64_t pos = 0;
  std::uint64_t left = 0;
  std::array<char, 64 * 1024> buf{};
  std::optional<Error> error;
};

la_ssize_t readEntryStream(archive*, void* user, const void** out) {
  auto* s = static_cast<EntryStream*>(user);
  if (!s->headerSent) {
    s->headerSent = true;
    *out = s->header.data();
    return static_cast<la_ssize_t>(s->header.size());
  }
  if (s->left == 0) return 0;
  auto n = s->zip->readAt(s->pos, s->buf.data(), static_cast<size_t>(std::min<std::uint64_t>(s->left, s->buf.size())));
  if (!n || *n == 0) {
    s->error = n ? Error("unexpected end of file") : n.error();
    return ARCHIVE_FATAL;
  }
  s->pos += *n;
  s->left -= *n;
  *out = s->buf.data();
  return static_cast<la_ssize_t>(*n);
}

Result<void> extractZipEntry(ZipFile& zip, const ZipEntry& entry, const fs::path& output) {
  auto data = zip.dataOffset(entry);
  if (!data) return fail(wrap("opening zip entry", data.error()));
  if (auto loaded = platform::loadArchive(); !loaded) return fail(wrap("opening zip entry", loaded.error()));
  EntryStream stream;
  stream.zip = &zip;
  stream.header = localHeaderFor(entry);
  stream.pos = *data;
  stream.left = entry.compressedSize;
  ArchivePtr a(lib().read_new());
  lib().read_support_format_zip_streamable(a.get());
  archive_entry* e = nullptr;
  if (lib().read_open(a.get(), &stream, nullptr, readEntryStream, nullptr) != ARCHIVE_OK ||
      lib().read_next_header(a.get(), &e) < ARCHIVE_WARN) {
    return fail(wrap("opening zip entry", stream.error ? *stream.error : archiveError(a.get())));
  }
  auto out = PendingFile::create(output);
  if (!out) return fail(wrap("creating output file", out.error()));
  if (auto r = out->chmod(0755); !r) return fail(wrap("creating output file", r.error()));
  if (auto r = copyEntry(a.get(), *out); !r) {
    return fail(wrap("extracting", stream.error ? *stream.error : r.error()));
  }
  if (auto r = out->commit(); !r) return fail(wrap("creating output file", r.error()));
  return {};
}

}  // namespace

bool isArchive(std::string_view name) { return name.ends_with(".zip") || name.ends_with(".tar.gz"); }

bool matchesEntry(std::string_view entryPath, std::string_view binaryName) {
  if (entryPath == binaryName) return true;
  const size_t slash = entryPath.rfind('/');
  const std::string_view last = slash == std::string_view::npos ? entryPath : entryPath.substr(slash + 1);
  return last == binaryName;
}

namespace {

Result<void> extractZip(const fs::path& archivePath, const fs::path& destDir,
                        std::string_view binaryName, std::string_view outputName) {
  // The central directory is the zip's own table of contents: its order decides the first
  // match, and its record of an entry wins over a local header that says otherwise.
  auto zip = ZipFile::open(archivePath);
  if (!zip) return fail(wrap("opening zip", zip.error()));
  for (const ZipEntry& entry : zip->entries()) {
    if (!entry.regularFile || !matchesEntry(entry.name, binaryName)) continue;
    return extractZipEntry(*zip, entry, outputPath(destDir, binaryName, outputName));
  }
  return fail(errorf("binary {} not found in zip archive", quote(binaryName)));
}

Result<void> extractTarGz(const fs::path& archivePath, const fs::path& destDir,
                          std::string_view binaryName, std::string_view outputName) {
  auto file = openRead(archivePath);
  if (!file) return fail(wrap("opening tar.gz", file.error()));
  // libarchive would quietly read an uncompressed tar too; this format is gzip or nothing.
  auto magic = readHead(*file, 2);
  if (!magic || *magic != "\x1f\x8b") return fail(wrap("reading gzip", Error("gzip: invalid header")));
  (void)file->close();
  if (auto loaded = platform::loadArchive(); !loaded) return fail(wrap("opening tar.gz", loaded.error()));
  ArchivePtr a(lib().read_new());
  lib().read_support_filter_gzip(a.get());
  lib().read_support_format_tar(a.get());
  // Whatever the gzip holds is accepted (as raw data, or as nothing at all) when it is no tar,
  // so that opening fails only for the gzip layer and a gzip without a tar inside is reported
  // as a tar fault.
  lib().read_support_format_raw(a.get());
  lib().read_support_format_empty(a.get());
  if (openArchive(a.get(), archivePath) != ARCHIVE_OK) {
    return fail(wrap("reading gzip", archiveError(a.get())));
  }
  for (;;) {
    archive_entry* e = nullptr;
    const int rc = lib().read_next_header(a.get(), &e);
    if (rc == ARCHIVE_EOF) break;
    if (rc < ARCHIVE_WARN) return fail(wrap("reading tar", archiveError(a.get())));
    if (lib().format(a.get()) == ARCHIVE_FORMAT_RAW) {
      // Nothing at all inside is an archive without entries; anything else is no tar.
      char byte = 0;
      const auto n = lib().read_data(a.get(), &byte, 1);
      if (n < 0) return fail(wrap("reading tar", archiveError(a.get())));
      if (n == 0) break;
      return fail(wrap("reading tar", Error("not a tar archive")));
    }
    if (!isCandidate(e, binaryName)) continue;
    auto out = PendingFile::create(outputPath(destDir, binaryName, outputName));
    if (!out) return fail(wrap("creating output file", out.error()));
    if (auto r = out->chmod(lib().entry_perm(e) & 0777); !r) {
      return fail(wrap("creating output file", r.error()));
    }
    if (auto r = copyEntry(a.get(), *out); !r) return fail(wrap("extracting", r.error()));
    if (auto r = out->chmod(0755); !r) return fail(wrap("chmod output file", r.error()));
    if (auto r = out->commit(); !r) return fail(wrap("creating output file", r.error()));
    return {};
  }
  return fail(errorf("binary {} not found in tar.gz archive", quote(binaryName)));
}

// Copies the bytes of `src` into `dst` (created or truncated, mode 0666 before the umask).
// Errors are the OS's own ("open PATH: ...", "write PATH: ...").
Result<void> copyFile(const fs::path& src, const fs::path& dst) {
  auto from = openRead(src);
  if (!from) return fail(from.error());
  auto to = platform::File::open(dst, platform::OpenMode::Truncate, 0666);
  if (!to) return fail(to.error());
  std::array<char, 64 * 1024> buf{};
  for (;;) {
    auto n = from->read(buf.data(), buf.size());
    if (!n) return fail(n.error());
    if (*n == 0) break;
    if (auto w = to->writeAll(std::string_view(buf.data(), *n)); !w) return w;
  }
  return to->close();
}

}  // namespace

Result<void> extractArchive(const fs::path& archivePath, const fs::path& destDir,
                            std::string_view binaryName, std::string_view outputName) {
  const std::string p = pathText(archivePath);
  if (p.ends_with(".zip")) return extractZip(archivePath, destDir, binaryName, outputName);
  if (p.ends_with(".tar.gz")) return extractTarGz(archivePath, destDir, binaryName, outputName);
  return fail(errorf("unsupported archive format: {}", p));
}

Result<void> placeFile(const fs::path& src, const fs::path& dst) {
  if (auto r = platform::setMode(src, 0755); !r) return fail(wrap("setting executable bit", r.error()));
  // Run as root for a user's directory (sudo -E), the program is theirs.
  if (auto owner = platform::ownerForNew(dst)) platform::giveTo(src, *owner);
  std::error_code ec;
  fs::rename(src, dst, ec);
  if (!ec) return {};
  if (ec != std::errc::cross_device_link) return fail(wrap("copying binary", fsError("rename", dst, ec)));
  // Another file system: copy beside the target, then rename over it in one step.
  auto pending = PendingFile::create(dst);
  if (!pending) return fail(wrap("copying binary", pending.error()));
  if (auto r = copyFile(src, pending->tempPath()); !r) return fail(wrap("copying binary", r.error()));
  if (auto r = pending->chmod(0755); !r) return fail(wrap("setting executable bit", r.error()));
  if (auto r = pending->commit(); !r) return fail(wrap("copying binary", r.error()));
  return {};
}

Result<void> placeProgram(const fs::path& downloaded, std::string_view assetName, std::string_view binaryName,
                          const fs::path& destDir, std::string_view fileName) {
  std::error_code ec;
  // The directories made here belong, like the program, to whoever owns the one they are made in.
  std::vector<fs::path> missing;
  for (fs::path d = destDir; !d.empty() && !fs::exists(d, ec); d = d.parent_path()) {
    missing.push_back(d);
    if (d == d.parent_path()) break;
  }
  fs::create_directories(destDir, ec);
  if (ec) return fail(wrap(fmt::format("creating bin dir {}", pathText(destDir)), fsError("mkdir", destDir, ec)));
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    if (auto owner = platform::ownerForNew(*it)) platform::giveTo(*it, *owner);
  }
  if (isArchive(assetName)) {
    if (auto r = extractArchive(downloaded, destDir, binaryName, fileName); !r) {
      return fail(wrap("extracting archive", r.error()));
    }
    return {};
  }
  return placeFile(downloaded, destDir / pathFromText(fileName));
}

}  // namespace velk::installer
