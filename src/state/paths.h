#pragma once
// Where velk keeps its files: the per-user state directory ~/.velk with everything in it, and a
// project's own .velk directory. Every such path is named here and nowhere else, so that moving a
// file means changing one line. Nothing here creates anything except ensureStateDir.

#include <filesystem>
#include <string_view>

#include "base/error.h"

namespace velk::state {

// ~/.velk. Error: "getting home directory: CAUSE".
Result<std::filesystem::path> stateDir();
// ~/.velk, created when missing; its mode is set to 0700 on every call, also when it existed
// with a wider one, because it holds credentials.
Result<std::filesystem::path> ensureStateDir();

// ~/.velk/accounts.json, the account registry.
Result<std::filesystem::path> accountsFile();
// ~/.velk/accounts, holding the managed credential profiles.
Result<std::filesystem::path> accountProfilesDir();
// ~/.velk/projects.json, the project names of `velk start`.
Result<std::filesystem::path> projectsFile();
// ~/.velk/config.yaml, the user's own configuration (path bindings).
Result<std::filesystem::path> userConfigFile();
// ~/.velk/cache, holding downloaded recipe files.
Result<std::filesystem::path> recipeCacheDir();
// The cached copy of the recipe file at `url`:
// <stateDir>/cache/<SHA-256 of the URL in lower-case hex>.yaml
std::filesystem::path recipeCacheFile(const std::filesystem::path& stateDir, std::string_view url);
// ~/.velk/placed.json: the shims and store programs velk placed in projects, with their digests.
// Kept here, not in the project, so that a repository cannot vouch for its own files.
Result<std::filesystem::path> placedFile();
// ~/.velk/trust.json: the project files the user trusted, by digest.
Result<std::filesystem::path> trustFile();
// ~/.velk/recipes.yaml, where an older velk kept its only recipe copy.
Result<std::filesystem::path> legacyRecipesFile();

// ~/.local: the user prefix velk installs into when the system's is not writable (npm), and
// ~/.local/bin, where velk puts the programs it installs for the user. Error: "getting home
// directory: CAUSE".
Result<std::filesystem::path> userPrefix();
Result<std::filesystem::path> userBinDir();
// The same below a known home directory.
std::filesystem::path userBinDir(const std::filesystem::path& home);

// A project's own directories, relative to the project directory: .velk/shims (put first on PATH
// for an isolated project) and .velk/store (the tools installed for it alone).
std::filesystem::path projectShimDirName();
std::filesystem::path projectStoreDirName();
// The same below `projectDir`.
std::filesystem::path projectShimDir(const std::filesystem::path& projectDir);
std::filesystem::path projectStoreDir(const std::filesystem::path& projectDir);

}  // namespace velk::state
