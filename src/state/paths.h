#pragma once
// Where velk keeps its files: the per-user state directory ~/.velk with everything in it, and a
// project's own .velk directory. Every such path is named here and nowhere else, so that moving a
// file means changing one line. Nothing here creates anything except EnsureStateDir.

#include <filesystem>
#include <string_view>

#include "base/error.h"

namespace velk::state {

// ~/.velk. Error: "getting home directory: CAUSE".
Result<std::filesystem::path> StateDir();
// ~/.velk, created when missing; its mode is set to 0700 on every call, also when it existed
// with a wider one, because it holds credentials.
Result<std::filesystem::path> EnsureStateDir();

// ~/.velk/accounts.json, the account registry.
Result<std::filesystem::path> AccountsFile();
// ~/.velk/accounts, holding the managed credential profiles.
Result<std::filesystem::path> AccountProfilesDir();
// ~/.velk/projects.json, the project names of `velk start`.
Result<std::filesystem::path> ProjectsFile();
// ~/.velk/config.yaml, the user's own configuration (path bindings).
Result<std::filesystem::path> UserConfigFile();
// ~/.velk/cache, holding downloaded recipe files.
Result<std::filesystem::path> RecipeCacheDir();
// The cached copy of the recipe file at `url`:
// <stateDir>/cache/<SHA-256 of the URL in lower-case hex>.yaml
std::filesystem::path RecipeCacheFile(const std::filesystem::path& stateDir, std::string_view url);
// ~/.velk/recipes.yaml, where an older velk kept its only recipe copy.
Result<std::filesystem::path> LegacyRecipesFile();

// A project's own directories, relative to the project directory: .velk/shims (put first on PATH
// for an isolated project) and .velk/store (the tools installed for it alone).
std::filesystem::path ProjectShimDirName();
std::filesystem::path ProjectStoreDirName();
// The same below `projectDir`.
std::filesystem::path ProjectShimDir(const std::filesystem::path& projectDir);
std::filesystem::path ProjectStoreDir(const std::filesystem::path& projectDir);

}  // namespace velk::state
