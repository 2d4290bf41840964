#pragma once
// The project-local store of an isolated project: every GitHub-installed tool version in its
// own directory P/.velk/store/NAME/VERSION/bin, reached through a shim P/.velk/shims/NAME, with
// ".velk/" kept out of version control.

#include <filesystem>
#include <iostream>
#include <ostream>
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
  // True when the program file NAME exists in that bin directory.
  bool IsInstalled(std::string_view name, std::string_view version) const;

 private:
  std::filesystem::path projectDir_;
};

Store NewStore(const std::filesystem::path& projectDir);

// P/.velk/shims, put first on PATH for isolated projects.
std::filesystem::path ShimDir(const std::filesystem::path& projectDir);

// The shim's text: "#!/bin/sh" and an exec of ../store/NAME/VERSION/bin/NAME relative to the
// shim's own place, so the project can move and the shim costs one sh start.
std::string shimText(std::string_view name, std::string_view version);

// Creates the shims directory (0755) and writes P/.velk/shims/NAME (0755), replacing any
// previous shim. Errors: "creating shims dir: %w", "creating shim %s: %w".
Result<void> CreateShim(const std::filesystem::path& projectDir, std::string_view name,
                        std::string_view version);

// Creates the shims directory and makes sure .gitignore has the line ".velk/".
// Errors: "creating shims dir: %w" and those of ensureGitignore.
Result<void> EnsureShimDir(const std::filesystem::path& projectDir);

// Appends ".velk/" (after a line feed if the file does not end in one) unless some line is
// exactly ".velk/". Errors: "reading .gitignore: %w", "opening .gitignore: %w",
// "writing .gitignore: %w".
Result<void> ensureGitignore(const std::filesystem::path& projectDir);

// The lines of a .gitignore: split at line feeds, the text after the last one kept when not
// empty; carriage returns stay part of their line.
std::vector<std::string> splitGitignoreLines(std::string_view content);

// The `github` install method: the version (the release chosen by `constraint`, "latest"
// without one) and the destination (~/.local/bin for an empty project directory, else the
// project store with a shim). Errors: "resolving version for %s with constraint %s: %w",
// "creating shim for %s: %w", "ensuring shim dir: %w" and those of installFromGithub.
Result<void> installGithub(std::string_view repo, std::string_view assetName,
                           std::string_view binaryName, const std::filesystem::path& projectDir,
                           std::string_view constraint, std::ostream& out = std::cout,
                           std::ostream& err = std::cerr);

}  // namespace velk::installer
