#pragma once
// Downloading a release asset: into a private temporary directory, with its SHA-256 computed as
// the bytes arrive and checked against the digest GitHub publishes before anyone may use it.

#include <filesystem>
#include <memory>
#include <string_view>

#include "base/error.h"
#include "installer/release.h"
#include "platform/signals.h"
#include "platform/tempdir.h"

namespace velk::installer {

// A checked download. Dropping it removes the directory with the file; a SIGINT or SIGTERM that
// came while it lived ends velk only after that (the guard is the last member to go).
struct DownloadedAsset {
  std::unique_ptr<platform::InterruptsAfterCleanup> interrupts;
  platform::TempDir dir;
  std::filesystem::path file;  // dir/NAME, the asset's own name
};

// Refuses an asset name that is not a plain file name (the download is saved under it):
// "invalid asset name \"NAME\"".
Result<void> checkAssetName(std::string_view name);

// Fetches the asset, showing progress on standard error when it is a terminal; a signal stops
// the transfer. Errors: "invalid asset name \"NAME\"", "creating temp dir: CAUSE",
// "downloading asset: CAUSE" (CAUSE "creating file PATH: ...", "downloading URL: ...",
// "download returned STATUS"), "interrupted", and those of verifyDigestHex.
Result<DownloadedAsset> downloadAsset(const ReleaseAsset& asset, HttpOptions options = {});

// Checks the hex SHA-256 of downloaded bytes against the asset's digest ("sha256:HEX"; the
// algorithm's name in any letter case, blanks around the whole text ignored). An empty digest or
// one of another algorithm is not checked. Errors name the asset: "checksum mismatch for asset
// \"NAME\": expected sha256:X, got sha256:Y", "invalid digest \"TEXT\" for asset \"NAME\"".
Result<void> verifyDigestHex(std::string_view gotHex, const ReleaseAsset& asset);

}  // namespace velk::installer
