#include "platform/fileio.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>

namespace velk::platform {

Result<std::string> readWholeFile(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail(osError("open", path.string(), errno));
  std::string data;
  std::array<char, 64 * 1024> buf{};
  for (;;) {
    const ssize_t n = ::read(fd, buf.data(), buf.size());
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      const int err = errno;
      ::close(fd);
      return fail(osError("read", path.string(), err));
    }
    data.append(buf.data(), static_cast<size_t>(n));
  }
  ::close(fd);
  return data;
}

}  // namespace velk::platform
