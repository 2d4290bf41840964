#pragma once
// Choosing how to install a tool here: the first method of the tool's recipe for this system
// whose package manager is on PATH, turned into a program name and its arguments.

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "installer/recipes.h"

namespace velk::installer {

// The machine a recipe is resolved for. The names are those of the template variables
// ${GOOS} ("linux", "darwin", "windows") and ${GOARCH} ("amd64", "arm64").
struct HostInfo {
  std::string os;
  std::string arch;
  bool root = false;  // apt and dnf then run without sudo

  static HostInfo current();
};

struct PMChoice {
  std::string manager;            // also the program to start, except for "github" and "curl"
  std::vector<std::string> args;  // as buildInstallArgs gives them
};

// The first usable method of `tool` on this machine. Errors: "no recipe for %q on %s" and
// "no available package manager found for %q on %s".
Result<PMChoice> ResolvePM(const std::string& tool, const RecipeTable& recipes);
Result<PMChoice> ResolvePM(const std::string& tool, const RecipeTable& recipes, const HostInfo& host);

// The recipe's list for the host's system (`windows`, `macos` or `linux`); empty for others.
const std::vector<PMEntry>& methodsFor(const Recipe& recipe, std::string_view os);

// True when a program of exactly this name is on velk's PATH.
bool pmAvailable(std::string_view name);

// Replaces ${GOOS}, ${OS}, ${GOARCH} and ${ARCH} in one left-to-right pass; replacements are
// not scanned again and other ${...} texts stay as they are.
std::string resolveTemplates(std::string_view text, const std::map<std::string, std::string>& archMap);
std::string resolveTemplates(std::string_view text, const std::map<std::string, std::string>& archMap,
                             const HostInfo& host);

// The arguments that follow the manager's program name (see the table in the .cpp).
std::vector<std::string> buildInstallArgs(std::string_view manager, std::string_view package);

// Managers that install system-wide and need root: started through sudo.
bool needsRoot(std::string_view manager);

}  // namespace velk::installer
