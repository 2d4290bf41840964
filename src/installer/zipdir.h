#pragma once
// A zip file's central directory, its own table of contents, read without trusting the local
// file headers: the entries, their order, names, sizes and types all come from it. A local
// header only tells where an entry's data starts.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "platform/file.h"

namespace velk::installer {

struct ZipEntry {
  std::string name;
  std::uint16_t flags = 0;
  std::uint16_t method = 0;
  std::uint16_t modTime = 0;
  std::uint16_t modDate = 0;
  std::uint32_t crc32 = 0;
  std::uint64_t compressedSize = 0;
  std::uint64_t size = 0;
  std::uint64_t localHeaderOffset = 0;
  bool regularFile = true;  // false for a directory, a symbolic link or another special file
};

class ZipFile {
 public:
  // Opens the file and reads its central directory. Errors: "open PATH: ..." and
  // "zip: not a valid zip file".
  static Result<ZipFile> open(const std::filesystem::path& path);

  // In the central directory's order.
  const std::vector<ZipEntry>& entries() const { return entries_; }

  // Where the entry's data begins, past its local header. "zip: bad local file header".
  Result<std::uint64_t> dataOffset(const ZipEntry& entry);

  // Up to `n` bytes at `pos`; fewer only at the end of the file. "read PATH: ..."
  Result<std::size_t> readAt(std::uint64_t pos, char* buf, std::size_t n);

 private:
  ZipFile(platform::File file, std::uint64_t size) : file_(std::move(file)), size_(size) {}
  Result<void> readCentralDirectory();

  platform::File file_;
  std::uint64_t size_ = 0;
  std::vector<ZipEntry> entries_;
};

// The entries of a central directory held in `dir` (`count` records, as the end record says).
// Error: "zip: not a valid zip file".
Result<std::vector<ZipEntry>> parseCentralDirectory(std::string_view dir, std::uint64_t count);

// A local file header that says what the central directory says about `entry` (no data
// descriptor; ZIP64 sizes when they need it), for a reader that takes the entry from a stream
// made of this header and the entry's data.
std::string localHeaderFor(const ZipEntry& entry);

}  // namespace velk::installer
