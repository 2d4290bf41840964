#pragma once
// The recipe table: for every tool velk can install, the ways to install it on each system.
// The catalogue compiled into velk is loaded first; a second recipe file (a local path, or the
// cached copy of the remote file) replaces whole recipes of the tools it defines.

#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"

namespace velk {
// The bytes of recipes/recipes.yaml, compiled into the program.
std::string_view embeddedRecipes();
}  // namespace velk

namespace velk::installer {

// One item of a system's list: package-manager name → package text, in file order. Items
// normally hold one pair; with several, every pair is a candidate. The item's `program` key is
// not a manager: it names the program the item's methods install when that is not the tool's
// own name (Debian's fd-find installs fdfind).
struct PMEntry : std::vector<std::pair<std::string, std::string>> {
  using vector::vector;
  std::string program;
  bool operator==(const PMEntry&) const = default;
};

struct Recipe {
  std::vector<PMEntry> Windows;
  std::vector<PMEntry> MacOS;
  std::vector<PMEntry> Linux;
  std::map<std::string, std::string> ArchMap;  // "amd64" → "x86_64", read through ${ARCH}
  std::vector<std::string> Requires;           // prerequisite tools, installed first
  // The arguments that make the tool's program print its version (`version_args: [-V]`); empty:
  // the check's blind sequence.
  std::vector<std::string> VersionArgs;
  bool operator==(const Recipe&) const = default;
};

// Tool name (compared exactly) → recipe.
using RecipeTable = std::map<std::string, Recipe>;

// Decodes one recipe file. Repeated keys in any mapping are errors; unknown recipe keys are
// ignored; an empty document is an empty table.
Result<RecipeTable> parseRecipes(std::string_view yaml);

// The embedded catalogue, with the recipes of the file at `externalPath` (when not empty and
// present) put over it whole.
Result<RecipeTable> LoadRecipes(const std::filesystem::path& externalPath);

// The recipes of `tools` in the embedded catalogue, as LoadRecipes({}) gives them, read from
// their own entries alone: a check needs what the catalogue says of the project's tools only, and
// reading all of it would cost more than the rest of the check. A tool the catalogue lacks is
// not in the table.
Result<RecipeTable> embeddedRecipesOf(const std::vector<std::string>& tools);

// LoadRecipes over the cached copy of the remote file at `url` (best effort: with no copy,
// the embedded catalogue alone). An empty URL loads the embedded catalogue.
Result<RecipeTable> LoadRecipesWithRemote(const std::string& url);

}  // namespace velk::installer
