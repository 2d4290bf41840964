#pragma once
// Small helpers shared by the installer tests: scripts standing in for package managers
// ("#!/bin/sh" scripts on POSIX systems, .cmd files found through PATHEXT on Windows) and the
// permission bits of a file.

#include <filesystem>
#include <string>

#include "support/files.h"
#include "unit/portable.h"

namespace velk::installer::testing {

namespace fs = std::filesystem;

// A program `name` in `dir` running `body`: an executable "#!/bin/sh" script on POSIX systems,
// name.cmd on Windows (bodies such as "exit 0" read the same in both).
inline fs::path writeScript(const fs::path& dir, const std::string& name, const std::string& body) {
#ifdef _WIN32
  const fs::path file = dir / (name + ".cmd");
  testsupport::writeFile(file, "@echo off\r\n" + body);
#else
  const fs::path file = dir / name;
  testsupport::writeFile(file, "#!/bin/sh\n" + body);
  fs::permissions(file, fs::perms(0755));
#endif
  return file;
}

}  // namespace velk::installer::testing
