/*
 * Finds a zip's table of contents from the back of the file: opening locates the end record, goes
 * on to the ZIP64 end record when a field there is at its maximum, checks the directory's place
 * against the file and parses its records into entries. Later, an entry's local header is read
 * just to learn where its data begins, while a fresh local header can be written from the
 * directory's values. File reads go through one helper that seeks first, so they may come in any
 * order but share one file position.
 */
#include "installer/zipdir.h"

#include <algorithm>
#include <array>
#include <optional>

#include <fmt/format.h>

#include "platform/file.h"

namespace velk::installer {
namespace fs = std::filesystem;

namespace {

constexpr std::uint32_t kEndSignature = 0x06054b50;
constexpr std::uint32_t kEnd64Signature = 0x06064b50;
constexpr std::uint32_t kEnd64LocatorSignature = 0x07064b50;
constexpr std::uint32_t kDirSignature = 0x02014b50;
constexpr std::uint32_t kLocalSignature = 0x04034b50;
constexpr std::size_t kEndLen = 22;
constexpr std::size_t kEnd64LocatorLen = 20;
constexpr std::size_t kEnd64Len = 56;
constexpr std::size_t kDirHeaderLen = 46;
constexpr std::size_t kLocalHeaderLen = 30;
constexpr std::uint16_t kZip64ExtraId = 0x0001;
constexpr std::uint16_t kDataDescriptorFlag = 0x0008;
constexpr std::uint32_t kMax32 = 0xffffffff;
constexpr std::uint16_t kMax16 = 0xffff;
// A table of contents larger than this is no program's release archive.
constexpr std::uint64_t kMaxDirectorySize = 64ull * 1024 * 1024;

Error notValid() { return Error("zip: not a valid zip file"); }

// Puts the low byte first: the bytes 50 4b 05 06 give 0x06054b50. The cast to unsigned char keeps
// a byte of 0x80 or more from spreading its sign over the higher bits. Bounds are not tested here,
// so callers make sure that at + n lies within b.
std::uint64_t le(std::string_view b, std::size_t at, std::size_t n) {
  std::uint64_t v = 0;
  for (std::size_t i = 0; i < n; ++i) v |= static_cast<std::uint64_t>(static_cast<unsigned char>(b[at + i])) << (8 * i);
  return v;
}
std::uint16_t le16(std::string_view b, std::size_t at) { return static_cast<std::uint16_t>(le(b, at, 2)); }
std::uint32_t le32(std::string_view b, std::size_t at) { return static_cast<std::uint32_t>(le(b, at, 4)); }
std::uint64_t le64(std::string_view b, std::size_t at) { return le(b, at, 8); }

// The inverse of le: appends the low n bytes of v, lowest first, and drops anything above them.
void put(std::string& out, std::uint64_t v, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) out += static_cast<char>((v >> (8 * i)) & 0xff);
}

// Unix hosts keep the file type in the upper half of the external attributes; MS-DOS-like
// hosts mark directories with an attribute bit. A name ending in "/" is a directory anywhere.
bool isRegular(std::uint16_t madeBy, std::uint32_t external, std::string_view name) {
  if (name.ends_with('/')) return false;
  const unsigned host = madeBy >> 8;
  if (host == 3 || host == 19) {  // Unix, OS X
    // The upper 16 bits are a Unix mode, and 0170000 masks its file type. A symbolic link
    // (0120000) thus differs from a regular file (0100000) and is refused; a type of 0 says
    // nothing, so the directory attribute decides instead.
    const std::uint32_t type = (external >> 16) & 0170000;
    if (type != 0) return type == 0100000;
  }
  return (external & 0x10) == 0;
}

// Fills the 32-bit fields that say "see the ZIP64 field" from the extra data, in the order the
// format gives them.
bool applyZip64(std::string_view extra, ZipEntry& e) {
  // Noted before any value is replaced, because take overwrites the very fields these tests look
  // at.
  const bool needSize = e.size == kMax32;
  const bool needCompressed = e.compressedSize == kMax32;
  const bool needOffset = e.localHeaderOffset == kMax32;
  for (std::size_t at = 0; at + 4 <= extra.size();) {
    const std::uint16_t id = le16(extra, at);
    const std::size_t len = le16(extra, at + 2);
    if (at + 4 + len > extra.size()) return false;
    if (id == kZip64ExtraId) {
      std::string_view field = extra.substr(at + 4, len);
      std::size_t pos = 0;
      const auto take = [&](std::uint64_t& v) {
        // A record too short for a value it has to supply makes the whole entry invalid.
        if (pos + 8 > field.size()) return false;
        v = le64(field, pos);
        pos += 8;
        return true;
      };
      // Only the fields at their maximum are present, packed without gaps. With size and offset
      // both at 0xffffffff, size is read at byte 0 and the offset at byte 8.
      if (needSize && !take(e.size)) return false;
      if (needCompressed && !take(e.compressedSize)) return false;
      if (needOffset && !take(e.localHeaderOffset)) return false;
      return true;
    }
    at += 4 + len;
  }
  // Without a ZIP64 record the entry is good only if no field asked for one.
  return !(needSize || needCompressed || needOffset);
}

}  // namespace

Result<std::vector<ZipEntry>> parseCentralDirectory(std::string_view dir, std::uint64_t count) {
  std::vector<ZipEntry> entries;
  std::size_t at = 0;
  for (std::uint64_t i = 0; i < count; ++i) {
    if (at + kDirHeaderLen > dir.size() || le32(dir, at) != kDirSignature) return fail(notValid());
    const std::uint16_t madeBy = le16(dir, at + 4);
    const std::size_t nameLen = le16(dir, at + 28);
    const std::size_t extraLen = le16(dir, at + 30);
    const std::size_t commentLen = le16(dir, at + 32);
    // The three lengths are 16-bit values taken from the file, so their sum is checked before the
    // name and extra data are cut out.
    if (at + kDirHeaderLen + nameLen + extraLen + commentLen > dir.size()) return fail(notValid());
    ZipEntry e;
    e.flags = le16(dir, at + 8);
    e.method = le16(dir, at + 10);
    e.modTime = le16(dir, at + 12);
    e.modDate = le16(dir, at + 14);
    e.crc32 = le32(dir, at + 16);
    e.compressedSize = le32(dir, at + 20);
    e.size = le32(dir, at + 24);
    e.localHeaderOffset = le32(dir, at + 42);
    e.name = std::string(dir.substr(at + kDirHeaderLen, nameLen));
    if (!applyZip64(dir.substr(at + kDirHeaderLen + nameLen, extraLen), e)) return fail(notValid());
    e.regularFile = isRegular(madeBy, le32(dir, at + 38), e.name);
    entries.push_back(std::move(e));
    // The next record follows directly after this one's name, extra data and comment.
    at += kDirHeaderLen + nameLen + extraLen + commentLen;
  }
  return entries;
}

std::string localHeaderFor(const ZipEntry& e) {
  // 0xffffffff itself already needs ZIP64, since in a 32-bit field that value means "look in the
  // extra data".
  const bool zip64 = e.size >= kMax32 || e.compressedSize >= kMax32;
  std::string h;
  put(h, kLocalSignature, 4);
  put(h, zip64 ? 45 : 20, 2);
  // The CRC and sizes are filled in below, so the descriptor bit must go: left set, a streaming
  // reader would expect a descriptor after the data.
  put(h, e.flags & ~kDataDescriptorFlag, 2);
  put(h, e.method, 2);
  put(h, e.modTime, 2);
  put(h, e.modDate, 2);
  put(h, e.crc32, 4);
  put(h, zip64 ? kMax32 : e.compressedSize, 4);
  put(h, zip64 ? kMax32 : e.size, 4);
  put(h, e.name.size(), 2);
  // 20 bytes: 4 for the record's id and length, then the two 8-byte sizes. Both are written even
  // if just one is too large, matching the two maxed fields above.
  put(h, zip64 ? 20 : 0, 2);
  h += e.name;
  if (zip64) {
    put(h, kZip64ExtraId, 2);
    put(h, 16, 2);
    put(h, e.size, 8);
    put(h, e.compressedSize, 8);
  }
  return h;
}

Result<ZipFile> ZipFile::open(const fs::path& path) {
  auto file = platform::File::open(path, platform::OpenMode::Read);
  if (!file) return fail(file.error());
  std::error_code ec;
  const std::uint64_t size = fs::file_size(path, ec);
  if (ec) return fail(osError("stat", platform::pathText(path), ec.value()));
  ZipFile zip(std::move(*file), size);
  if (auto r = zip.readCentralDirectory(); !r) return fail(r.error());
  return zip;
}

Result<std::size_t> ZipFile::readAt(std::uint64_t pos, char* buf, std::size_t n) {
  // A position at or past the end is an empty read, not an error, and the subtraction below cannot
  // wrap.
  if (pos >= size_) return std::size_t{0};
  n = static_cast<std::size_t>(std::min<std::uint64_t>(n, size_ - pos));
  if (auto r = file_.seek(pos); !r) return fail(r.error());
  std::size_t got = 0;
  // One read may return less than asked, so it repeats until n bytes are in or the file ends
  // early. Callers needing a full record compare the returned count.
  while (got < n) {
    auto r = file_.read(buf + got, n - got);
    if (!r) return fail(r.error());
    if (*r == 0) break;
    got += *r;
  }
  return got;
}

Result<void> ZipFile::readCentralDirectory() {
  // The end record sits in the last 22 bytes plus a comment of at most 64 KiB; the last
  // signature whose comment fits in the file is the one.
  const std::uint64_t tailLen = std::min<std::uint64_t>(size_, kEndLen + kMax16);
  std::string tail(tailLen, '\0');
  const std::uint64_t tailStart = size_ - tailLen;
  if (auto n = readAt(tailStart, tail.data(), tail.size()); !n) return fail(n.error());
  std::optional<std::size_t> end;
  // Starts one past the last possible place because i-- steps down before the body runs: a 22-byte
  // tail tests only i = 0, and a shorter one tests nothing.
  for (std::size_t i = tail.size() >= kEndLen ? tail.size() - kEndLen + 1 : 0; i-- > 0;) {
    if (le32(tail, i) == kEndSignature && i + kEndLen + le16(tail, i + 20) <= tail.size()) {
      end = i;
      break;
    }
  }
  if (!end) return fail(notValid());
  const std::uint64_t endPos = tailStart + *end;
  std::uint64_t count = le16(tail, *end + 10);
  std::uint64_t dirSize = le32(tail, *end + 12);
  std::uint64_t dirOffset = le32(tail, *end + 16);
  // The directory has to end at or before the record describing it; this limit moves to the ZIP64
  // record when that one is used.
  std::uint64_t dirEnd = endPos;
  if (count == kMax16 || dirSize == kMax32 || dirOffset == kMax32) {
    // ZIP64: a locator just before the end record points at the larger end record.
    if (endPos < kEnd64LocatorLen) return fail(notValid());
    std::string loc(kEnd64LocatorLen, '\0');
    if (auto n = readAt(endPos - kEnd64LocatorLen, loc.data(), loc.size()); !n || *n != loc.size()) return fail(notValid());
    if (le32(loc, 0) != kEnd64LocatorSignature) return fail(notValid());
    const std::uint64_t end64Pos = le64(loc, 8);
    std::string end64(kEnd64Len, '\0');
    if (auto n = readAt(end64Pos, end64.data(), end64.size()); !n || *n != end64.size()) return fail(notValid());
    if (le32(end64, 0) != kEnd64Signature) return fail(notValid());
    count = le64(end64, 32);
    dirSize = le64(end64, 40);
    dirOffset = le64(end64, 48);
    dirEnd = end64Pos;
  }
  // Comparing with dirEnd - dirOffset avoids a sum that could overflow on values from the file.
  // Each record takes at least 46 bytes, so a 100-byte directory can hold 2 at most. All this
  // precedes the allocation below.
  if (dirOffset > dirEnd || dirSize > dirEnd - dirOffset || dirSize > kMaxDirectorySize ||
      count > dirSize / kDirHeaderLen) {
    return fail(notValid());
  }
  std::string dir(dirSize, '\0');
  if (auto n = readAt(dirOffset, dir.data(), dir.size()); !n || *n != dir.size()) return fail(notValid());
  auto entries = parseCentralDirectory(dir, count);
  if (!entries) return fail(entries.error());
  entries_ = std::move(*entries);
  return {};
}

Result<std::uint64_t> ZipFile::dataOffset(const ZipEntry& entry) {
  std::string h(kLocalHeaderLen, '\0');
  auto n = readAt(entry.localHeaderOffset, h.data(), h.size());
  if (!n) return fail(n.error());
  if (*n != h.size() || le32(h, 0) != kLocalSignature) return fail(Error("zip: bad local file header"));
  // Uses the local header's own name and extra lengths, which may differ from the directory's. A
  // header at 100 with an 8-byte name and 20 extra bytes puts the data at 100 + 30 + 8 + 20 = 158.
  const std::uint64_t data = entry.localHeaderOffset + kLocalHeaderLen + le16(h, 26) + le16(h, 28);
  if (data > size_ || entry.compressedSize > size_ - data) return fail(Error("zip: bad local file header"));
  return data;
}

}  // namespace velk::installer
