#pragma once
// The GitHub method with its destination given: the release's asset downloaded, checked and its
// program placed in a directory the installer chose. Which directory (the user's ~/.local/bin
// or a project's store) and what follows (PATH, shims) is the installer's decision.

#include <filesystem>
#include <optional>
#include <ostream>
#include <string_view>

#include "base/error.h"
#include "installer/pm.h"
#include "installer/release.h"

namespace velk::installer {

// Refuses a binary name that could place the program outside its destination or that names no
// file: empty, absolute, with a ".." element, or ending in "." or a separator.
// "invalid binary name \"NAME\": REASON".
Result<void> checkBinaryName(std::string_view binaryName);

// Installs the asset of `release` (the repository's latest when none is given) as
// destDir/fileName. "  Downloading ASSET from TAG..." goes to `out`, download progress to
// standard error when it is a terminal. SIGINT or SIGTERM meanwhile stops the download, removes
// the temporary directory and then ends velk by that signal. Errors: those of checkBinaryName
// and checkAssetName, "fetching release for REPO: CAUSE", "no asset matching \"NAME\" in latest
// release (TAG)", and those of downloadAsset and placeProgram.
Result<void> installReleaseAsset(const GithubAsset& method, const std::optional<GithubRelease>& release,
                                 const std::filesystem::path& destDir, std::string_view fileName,
                                 std::ostream& out);

}  // namespace velk::installer
