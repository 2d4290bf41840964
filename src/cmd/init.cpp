// velk init: create velk.yaml in the current directory, and optionally register the directory
// under a name for `velk start`. velk start: jump to a registered project and run the check there.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "base/quote.h"
#include "cmd/commands.h"
#include "cmd/flags.h"
#include "config/config.h"
#include "project/project.h"

namespace velk::cmd {

namespace {

// Creates `name` with `data`, never replacing anything already there: the file was absent a
// moment ago, and a file (or a dangling link) that appeared since is not ours to overwrite.
// A failed write removes the partial file, so no half-written project file is left behind.
Result<void> createFile(const std::string& name, std::string_view data) {
  int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) return fail(osError("open", name, errno));
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      ::close(fd);
      ::unlink(name.c_str());
      return fail(osError("write", name, err));
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  if (::close(fd) != 0) {
    int err = errno;
    ::unlink(name.c_str());
    return fail(osError("close", name, err));
  }
  return {};
}

}  // namespace

Result<void> runInit(const Args&) {
  const std::string file(config::kFileName);
  // Any failure to query the file counts as "absent"; creating it then reports the real cause.
  struct stat st {};
  const bool exists = ::stat(file.c_str(), &st) == 0;
  const std::string& name = flags::initName;

  if (exists && name.empty()) return fail(errorf("{} already exists", file));

  if (!exists) {
    const std::string& provider = flags::initProvider;
    config::Config cfg = flags::initIsolated ? config::GenerateIsolated(provider)
                                             : config::GenerateDefault(provider);
    auto data = config::Marshal(cfg);
    if (!data) return fail(wrap("marshaling config", data.error()));
    if (auto r = createFile(file, *data); !r) {
      return fail(wrap(fmt::format("writing {}", file), r.error()));
    }
    fmt::print("Created {} with provider: {}{}\n", file, provider,
               flags::initIsolated ? " (isolated mode)" : "");
  }

  if (!name.empty()) {
    std::error_code ec;
    std::filesystem::path cwd = std::filesystem::current_path(ec);
    if (ec) return fail(wrap("getting current directory", osError("getcwd", ec.value())));
    if (auto r = project::Register(name, cwd.string()); !r) {
      return fail(wrap("registering project", r.error()));
    }
    fmt::print("Registered {}project {} — use 'velk start {}' to jump here from anywhere.\n",
               exists ? "existing " : "", quote(name), name);
  }

  if (!exists) {
    fmt::print("Next: add the tools this project needs to the tools list (or run 'velk add "
               "<tool>'), then run 'velk' to check them and launch the provider.\n");
  }
  std::fflush(stdout);
  return {};
}

}  // namespace velk::cmd
