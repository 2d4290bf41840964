#pragma once
// Whether the provider and every tool of a project are installed at acceptable versions: each
// program is looked up on PATH (the project's shims first in an isolated project), asked for its
// version, and the version matched against the project's constraint.

#include <filesystem>
#include <string>
#include <vector>

#include "config/config.h"
#include "display/display.h"

namespace velk::checker {

class Checker {
 public:
  // A checker that never looks at a shim directory.
  static Checker New(config::Config cfg);
  // A checker for the project in `projectDir`; its shim directory comes first on PATH when the
  // project is isolated.
  static Checker NewWithProjectDir(config::Config cfg, std::filesystem::path projectDir);

  // The provider is only looked up, never run.
  display::CheckResult CheckProvider() const;
  // One result per tool, in file order.
  std::vector<display::CheckResult> CheckTools() const;

  const config::Config& config() const { return cfg_; }
  const std::filesystem::path& projectDir() const { return projectDir_; }

 private:
  Checker(config::Config cfg, std::filesystem::path projectDir)
      : cfg_(std::move(cfg)), projectDir_(std::move(projectDir)) {}

  display::CheckResult checkBinary(const std::string& name, const std::string& constraint) const;
  // The shim directory to search first, or empty.
  std::filesystem::path resolvePath() const;

  config::Config cfg_;
  std::filesystem::path projectDir_;
};

}  // namespace velk::checker
