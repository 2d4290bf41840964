#pragma once
// Installing one tool by name: its missing prerequisites first, then the first usable method
// of its recipe, a package manager, a vendor script or a GitHub release asset. Progress goes
// to the output stream as "  "-indented lines; the programs started share velk's console.
//
// This is where the destination is decided: a GitHub release asset goes to a project's store
// (behind a shim) for an isolated project and to ~/.local/bin otherwise, which is then put on
// the user's PATH; every other method installs system-wide.

#include <filesystem>
#include <map>
#include <optional>
#include <ostream>
#include <set>
#include <string>

#include "base/error.h"
#include "installer/pin.h"
#include "installer/pm.h"
#include "installer/recipes.h"
#include "installer/release.h"
#include "installer/release_age.h"

namespace velk::installer {

class Installer {
 public:
  // `host` decides the recipe column, the template values and whether sudo is needed; `out`
  // receives the progress lines (flushed before every child starts), `err` the warnings and
  // notes that are not progress.
  Installer(RecipeTable recipes, HostInfo host, std::ostream& out, std::ostream& err);
  // The same with standard error for `err`.
  Installer(RecipeTable recipes, HostInfo host, std::ostream& out);

  // A global install without a version constraint (used for the provider).
  Result<void> Install(const std::string& tool);

  // With a project directory the install is isolated: GitHub release assets go to the
  // project's store behind a shim, every other method still installs system-wide (with a
  // warning). The constraint only steers the choice of a GitHub release.
  Result<void> InstallWithOptions(const std::string& tool, const std::filesystem::path& projectDir,
                                  const std::string& constraint);

  // A locked install: the tool's GitHub asset or package version is the pin's, not the
  // constraint's choice.
  void pin(const std::string& tool, Pin pin) { pins_[tool] = std::move(pin); }
  // The cooling-off period for GitHub releases chosen here (off by default).
  void setReleaseAge(ReleaseAge age) { age_ = std::move(age); }
  // The method the last install of a tool chose (set before the method ran, so also after it
  // failed), for the final report to say what happened to it; nullopt when none was chosen.
  const std::optional<InstallMethod>& lastMethod() const { return lastMethod_; }

  // EnsureShimDir, its warning on this installer's error stream once per project.
  Result<void> ensureShimDir(const std::filesystem::path& projectDir);

 private:
  Result<void> installWithGuardAndVersion(const std::string& tool,
                                          const std::filesystem::path& projectDir,
                                          const std::string& constraint,
                                          std::set<std::string>& inProgress);
  Result<void> runProgram(const std::string& tool, const InstallMethod& method);
  void linkProgram(const std::string& tool, const std::string& program);
  void registerBin(const std::filesystem::path& bin, const std::string& programName);
  Result<void> installGithub(const std::string& tool, const GithubAsset& method,
                             const std::filesystem::path& projectDir, const std::string& constraint);
  Result<void> installGlobally(const GithubAsset& method, const std::optional<GithubRelease>& release,
                               const std::string& fileName);
  Result<void> installIntoStore(const GithubAsset& method, const std::optional<GithubRelease>& release,
                                const std::filesystem::path& projectDir, const std::string& version);

  RecipeTable recipes_;
  std::set<std::filesystem::path> warnedGitignores_;
  std::map<std::string, Pin> pins_;
  ReleaseAge age_;
  HostInfo host_;
  std::ostream* out_;
  std::ostream* err_;
  std::optional<InstallMethod> lastMethod_;
};

}  // namespace velk::installer
