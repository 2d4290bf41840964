#pragma once
// Installing one tool by name: its missing prerequisites first, then the first usable method
// of its recipe, a package manager, a vendor script or a GitHub release asset. Progress goes
// to the output stream as "  "-indented lines; the programs started share velk's console.

#include <filesystem>
#include <iosfwd>
#include <set>
#include <string>

#include "base/error.h"
#include "installer/pm.h"
#include "installer/recipes.h"

namespace velk::installer {

class Installer {
 public:
  explicit Installer(RecipeTable recipes);
  // `host` decides the recipe column, the template values and whether sudo is needed; `out`
  // receives the progress lines (flushed before every child starts).
  Installer(RecipeTable recipes, HostInfo host, std::ostream& out);

  // A global install without a version constraint (used for the provider).
  Result<void> Install(const std::string& tool);

  // With a project directory the install is isolated: GitHub release assets go to the
  // project's store behind a shim, every other method still installs system-wide (with a
  // warning). The constraint only steers the choice of a GitHub release.
  Result<void> InstallWithOptions(const std::string& tool, const std::filesystem::path& projectDir,
                                  const std::string& constraint);

  const RecipeTable& recipes() const { return recipes_; }

 private:
  Result<void> installWithGuardAndVersion(const std::string& tool,
                                          const std::filesystem::path& projectDir,
                                          const std::string& constraint,
                                          std::set<std::string>& inProgress);
  Result<void> runManager(const std::string& tool, const PMChoice& choice);

  RecipeTable recipes_;
  HostInfo host_;
  std::ostream* out_;
};

// The installer for a recipe table, on this machine, printing to standard output.
Installer New(RecipeTable recipes);

}  // namespace velk::installer
