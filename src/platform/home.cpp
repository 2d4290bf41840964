#include "platform/home.h"

#ifdef _WIN32
#include <io.h>
#include <shlobj.h>
#include <windows.h>

#include "platform/env.h"
#include "platform/file.h"
#include "platform/unicode.h"
#else
#include <pwd.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cstdlib>
#endif

namespace velk::platform {

#ifdef _WIN32
Result<std::filesystem::path> homeDir() {
  if (auto p = getEnv("USERPROFILE"); p && !p->empty()) return pathFromText(*p);
  // SHGetFolderPathW rather than SHGetKnownFolderPath: the same folder, without the COM
  // allocator (and the extra system library) to free the answer.
  wchar_t dir[MAX_PATH];
  const HRESULT hr = ::SHGetFolderPathW(nullptr, CSIDL_PROFILE, nullptr, SHGFP_TYPE_CURRENT, dir);
  if (SUCCEEDED(hr) && dir[0] != L'\0') return std::filesystem::path(dir);
  return fail(Error("%USERPROFILE% is not defined"));
}

bool isTerminal(int fd) { return ::_isatty(fd) != 0; }

bool runningAsRoot() { return false; }

const char* osName() { return "windows"; }

const char* archName() {
#if defined(_M_ARM64) || defined(__aarch64__)
  return "arm64";
#else
  return "amd64";
#endif
}
#else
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
#endif

}  // namespace velk::platform
