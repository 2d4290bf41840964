#pragma once
// What the state-file tests need from the system, written once for POSIX and Windows: a scratch
// directory (support/scratch_dir.h), a scoped environment variable and the variable that names
// the home directory.

#include <optional>
#include <string>

#ifdef _WIN32
#include <windows.h>

#include "platform/unicode.h"
#else
#include <cstdlib>
#endif

#include "platform/env.h"
#include "support/scratch_dir.h"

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

}  // namespace velk::testsupport
