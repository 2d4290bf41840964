#include "platform/fileio.h"

#include <array>
#include <cerrno>

#include <fmt/format.h>

#include "platform/file.h"

namespace velk::platform {

namespace {

// Reads to the end of `file`, failing with `tooLarge` once more than `limit` bytes have come: a
// file can grow between fstat and the last read.
Result<std::string> readAll(File& file, std::size_t limit, const Error& tooLarge) {
  std::string data;
  std::array<char, 64 * 1024> buf{};
  for (;;) {
    auto n = file.read(buf.data(), buf.size());
    if (!n) return fail(n.error());
    if (*n == 0) break;
    if (data.size() + *n > limit) return fail(tooLarge);
    data.append(buf.data(), *n);
  }
  return data;
}

std::string sizeText(std::size_t bytes) {
  if (bytes >= (1u << 20) && bytes % (1u << 20) == 0) return fmt::format("{} MiB", bytes >> 20);
  if (bytes >= (1u << 10) && bytes % (1u << 10) == 0) return fmt::format("{} KiB", bytes >> 10);
  return fmt::format("{} bytes", bytes);
}

}  // namespace

Result<std::string> readWholeFile(const std::filesystem::path& path) {
  auto file = File::open(path, OpenMode::Read);
  if (!file) return fail(file.error());
  return readAll(*file, std::string().max_size(), Error());
}

Result<std::string> readInputFile(const std::filesystem::path& path, std::size_t limit) {
  auto file = File::open(path, OpenMode::ReadInput);
  if (!file) return fail(file.error());
  auto info = file->info();
  if (!info) return fail(info.error());
  const std::string name = pathText(path);
  // A directory keeps the wording its read has always had.
  if (info->directory) return fail(osError("read", name, EISDIR));
  if (!info->regular) return fail(errorf("read {}: not a regular file", name));
  const Error tooLarge = errorf("read {}: larger than {}", name, sizeText(limit));
  if (info->size > limit) return fail(tooLarge);
  return readAll(*file, limit, tooLarge);
}

}  // namespace velk::platform
