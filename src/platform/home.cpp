#include "platform/home.h"

#include <pwd.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cstdlib>

namespace velk::platform {

Result<std::filesystem::path> homeDir() {
  if (const char* h = std::getenv("HOME"); h != nullptr && *h != '\0') return std::filesystem::path(h);
  if (const passwd* pw = ::getpwuid(::getuid()); pw != nullptr && pw->pw_dir != nullptr && *pw->pw_dir) {
    return std::filesystem::path(pw->pw_dir);
  }
  return fail(Error("$HOME is not defined"));
}

bool isTerminal(int fd) { return ::isatty(fd) == 1; }

bool runningAsRoot() { return ::geteuid() == 0; }

const char* osName() {
#if defined(__APPLE__)
  return "darwin";
#else
  return "linux";
#endif
}

const char* archName() {
#if defined(__aarch64__) || defined(__arm64__)
  return "arm64";
#else
  return "amd64";
#endif
}

}  // namespace velk::platform
