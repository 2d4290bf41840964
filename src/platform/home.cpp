#include "platform/home.h"

#ifdef _WIN32
#include <shlobj.h>
#include <windows.h>

#include "platform/env.h"
#include "platform/unicode.h"
#else
#include <pwd.h>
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
#else
Result<std::filesystem::path> homeDir() {
  if (const char* h = std::getenv("HOME"); h != nullptr && *h != '\0') return std::filesystem::path(h);
  if (const passwd* pw = ::getpwuid(::getuid()); pw != nullptr && pw->pw_dir != nullptr && *pw->pw_dir) {
    return std::filesystem::path(pw->pw_dir);
  }
  return fail(Error("$HOME is not defined"));
}
#endif

}  // namespace velk::platform
