#include "platform/fileio.h"

#include <array>

#include "platform/file.h"

namespace velk::platform {

Result<std::string> readWholeFile(const std::filesystem::path& path) {
  auto file = File::open(path, OpenMode::Read);
  if (!file) return fail(file.error());
  std::string data;
  std::array<char, 64 * 1024> buf{};
  for (;;) {
    auto n = file->read(buf.data(), buf.size());
    if (!n) return fail(n.error());
    if (*n == 0) break;
    data.append(buf.data(), *n);
  }
  return data;
}

}  // namespace velk::platform
