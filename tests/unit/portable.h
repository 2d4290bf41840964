#pragma once
// What the state-file tests need from the system, written once for POSIX and Windows: a scratch
// directory, a scoped environment variable and the variable that names the home directory.

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

#ifdef _WIN32
#include <windows.h>

#include "platform/unicode.h"
#else
#include <cstdlib>
#endif

#include "platform/env.h"
#include "platform/tempdir.h"

namespace velk::testsupport {

// The variable velk reads the home directory from.
#ifdef _WIN32
inline constexpr const char* kHomeVar = "USERPROFILE";
#else
inline constexpr const char* kHomeVar = "HOME";
#endif

// Sets (or, with nullopt, removes) one of velk's own environment variables.
inline void setEnvVar(const char* name, const std::optional<std::string>& value) {
#ifdef _WIN32
  const std::wstring wname = platform::widen(name);
  const std::wstring wvalue = value ? platform::widen(*value) : std::wstring();
  // The C runtime's copy first, for getenv readers: it takes an empty value for a removal and
  // passes that on to the system, so the system's own (what velk reads) is set after it.
  ::_wputenv_s(wname.c_str(), wvalue.c_str());
  ::SetEnvironmentVariableW(wname.c_str(), value ? wvalue.c_str() : nullptr);
#else
  if (value) {
    ::setenv(name, value->c_str(), 1);
  } else {
    ::unsetenv(name);
  }
#endif
}

// A variable set (or removed) for the life of the value, then put back as it was.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, std::optional<std::string> value)
      : name_(name), old_(platform::getEnv(name)) {
    setEnvVar(name_.c_str(), value);
  }
  ~ScopedEnv() { setEnvVar(name_.c_str(), old_); }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

// A fresh directory, removed with everything in it (write permission given back first). Its
// path has no symbolic links in it, so paths velk derives from it compare equal.
class ScratchDir {
 public:
  explicit ScratchDir(std::string_view prefix = "velk-test-") {
    auto dir = platform::TempDir::create(prefix);
    if (!dir) throw std::runtime_error(dir.error().message());
    dir_.emplace(std::move(*dir));
    path = std::filesystem::canonical(dir_->path());
  }
  ~ScratchDir() {
    namespace fs = std::filesystem;
    std::error_code ec;
    fs::permissions(path, fs::perms::owner_all, fs::perm_options::add, ec);
    for (auto it = fs::recursive_directory_iterator(path, ec); it != fs::end(it); it.increment(ec)) {
      if (it->is_symlink(ec)) continue;  // a link's target may lie outside
      fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
    }
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  std::filesystem::path path;

 private:
  std::optional<platform::TempDir> dir_;
};

}  // namespace velk::testsupport
