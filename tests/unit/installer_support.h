#pragma once
// Small helpers shared by the installer tests: a temporary directory, a scoped environment
// variable, and small scripts standing in for package managers ("#!/bin/sh" scripts on POSIX
// systems, .cmd files found through PATHEXT on Windows).

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <sstream>
#include <string>

#ifdef _WIN32
#include <windows.h>
#endif

namespace velk::installer::testing {

namespace fs = std::filesystem;

class TempDir {
 public:
  TempDir() {
    std::random_device seed;
    std::mt19937_64 gen(seed());
    for (;;) {
      path_ = fs::temp_directory_path() / ("velk-installer-test-" + std::to_string(gen() % 1000000000));
      if (fs::create_directory(path_)) break;
    }
  }
  ~TempDir() {
    std::error_code ec;
    fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const fs::path& path() const { return path_; }
  fs::path operator/(const std::string& name) const { return path_ / name; }

 private:
  fs::path path_;
};

// Sets (or, with nullopt, unsets) a variable of the test process for one scope.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::optional<std::string>& value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    set(value);
  }
  ~ScopedEnv() { set(old_); }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  void set(const std::optional<std::string>& value) {
#ifdef _WIN32
    // Both copies: the C runtime's (getenv) and the system's, which velk reads.
    const std::wstring wname = fs::path(std::u8string(name_.begin(), name_.end())).wstring();
    if (value) {
      const std::wstring wvalue = fs::path(std::u8string(value->begin(), value->end())).wstring();
      ::_wputenv_s(wname.c_str(), wvalue.c_str());
      ::SetEnvironmentVariableW(wname.c_str(), wvalue.c_str());
    } else {
      ::_wputenv_s(wname.c_str(), L"");
      ::SetEnvironmentVariableW(wname.c_str(), nullptr);
    }
#else
    if (value) ::setenv(name_.c_str(), value->c_str(), 1);
    else ::unsetenv(name_.c_str());
#endif
  }

  std::string name_;
  std::optional<std::string> old_;
};

inline void writeFile(const fs::path& file, const std::string& content) {
  std::ofstream(file, std::ios::binary) << content;
}

inline std::string readFile(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// A program `name` in `dir` running `body`: an executable "#!/bin/sh" script on POSIX systems,
// name.cmd on Windows (bodies such as "exit 0" read the same in both).
inline fs::path writeScript(const fs::path& dir, const std::string& name, const std::string& body) {
#ifdef _WIN32
  const fs::path file = dir / (name + ".cmd");
  writeFile(file, "@echo off\r\n" + body);
#else
  const fs::path file = dir / name;
  writeFile(file, "#!/bin/sh\n" + body);
  fs::permissions(file, fs::perms(0755));
#endif
  return file;
}

// The permission bits, as stat reports them.
inline unsigned modeOf(const fs::path& p) {
  std::error_code ec;
  return static_cast<unsigned>(fs::status(p, ec).permissions()) & 07777;
}

}  // namespace velk::installer::testing
