#pragma once
// The project-local store of an isolated project: every GitHub-installed tool version in its
// own directory P/.velk/store/NAME/VERSION/bin, reached through a shim in P/.velk/shims, with
// ".velk/" kept out of version control.
//
// Names: a recipe's binary name B gives the program name NAME = B with one trailing ".exe"
// removed (in any letter case on Windows, where file names ignore case). NAME names the store
// directory and the shim. The program file is NAME on POSIX systems and NAME.exe on Windows,
// whether B carried the suffix or not, so the file, the installed-check and the shim always
// agree, and the tool is called by its plain name everywhere. The shim is P/.velk/shims/NAME (a
// sh script) on POSIX systems and P/.velk/shims/NAME.cmd on Windows, found through PATHEXT.

#include <filesystem>
#include <ostream>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace velk::installer {

class Store {
 public:
  explicit Store(std::filesystem::path projectDir) : projectDir_(std::move(projectDir)) {}

  // P/.velk/store
  std::filesystem::path StoreDir() const;
  // P/.velk/store/NAME/VERSION/bin
  std::filesystem::path BinDir(std::string_view name, std::string_view version) const;
  // Refuses a version that is not one plain path element ("invalid version directory
  // \"VERSION\"") and a program path that would be written through a link leading outside the
  // project ("installing NAME into .velk/store/: ...", see checkInsideProject).
  Result<void> checkWritable(std::string_view name, std::string_view version) const;
  // True when the program file (programFileName) exists in that bin directory.
  bool IsInstalled(std::string_view name, std::string_view version) const;

 private:
  std::filesystem::path projectDir_;
};

// NAME for a recipe's binary name (see above).
std::string programName(std::string_view binaryName);
// The program file in a bin directory: NAME, or NAME.exe on Windows.
std::string programFileName(std::string_view name);
// The shim's file name in the shims directory: NAME, or NAME.cmd on Windows.
std::string shimFileName(std::string_view name);

// P/.velk/shims, put first on PATH for isolated projects.
std::filesystem::path ShimDir(const std::filesystem::path& projectDir);

// The shim's text, relative to the shim's own place so that the project can move. POSIX: the
// two lines "#!/bin/sh" and an exec of ../store/NAME/VERSION/bin/NAME, costing one sh start.
// Windows: the one line @"%~dp0..\store\NAME\VERSION\bin\NAME.exe" %* ended by CR LF.
std::string shimText(std::string_view name, std::string_view version);

// Creates the shims directory (0755) and writes the shim (0755), replacing any previous shim
// of that name. Errors: "creating shims dir: CAUSE", "creating shim PATH: CAUSE".
Result<void> CreateShim(const std::filesystem::path& projectDir, std::string_view name,
                        std::string_view version);

// Creates the shims directory and makes sure .gitignore has the line ".velk/".
// Errors: "creating shims dir: CAUSE" and those of ensureGitignore.
Result<void> EnsureShimDir(const std::filesystem::path& projectDir, std::ostream& err,
                           std::set<std::filesystem::path>& warned);

// Appends ".velk/" (after a line feed if the file does not end in one) unless some line is
// exactly ".velk/". A .gitignore that is a symbolic link is left alone, with one warning line
// on `err` unless the project is in `warned` already (one install meets it once for the project
// and once per tool, and one line says it all). Errors: "reading .gitignore: CAUSE",
// "opening .gitignore: CAUSE", "writing .gitignore: CAUSE".
Result<void> ensureGitignore(const std::filesystem::path& projectDir, std::ostream& err,
                             std::set<std::filesystem::path>& warned);

// velk writes into a project only through paths that stay inside it: refuses `relative` (a
// path below the project directory) when one of its existing elements is a symbolic link
// whose target lies outside the project. Missing elements are fine (velk creates them).
// Error: "PATH is a symbolic link leading outside the project; velk does not write through it".
Result<void> checkInsideProject(const std::filesystem::path& projectDir,
                                const std::filesystem::path& relative);

}  // namespace velk::installer
