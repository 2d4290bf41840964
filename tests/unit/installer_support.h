#pragma once
// Small helpers shared by the installer tests: a temporary directory, a scoped environment
// variable, and small scripts standing in for package managers ("#!/bin/sh" scripts on POSIX
// systems, .cmd files found through PATHEXT on Windows).

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "unit/portable.h"

namespace velk::installer::testing {

namespace fs = std::filesystem;

// A fresh directory for one test, removed with everything in it.
class TempDir {
 public:
  TempDir() : scratch_("velk-installer-test-") {}
  const fs::path& path() const { return scratch_.path; }
  fs::path operator/(const std::string& name) const { return scratch_.path / name; }

 private:
  testsupport::ScratchDir scratch_;
};

using testsupport::ScopedEnv;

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
