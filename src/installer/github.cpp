#include "installer/github.h"

#include <fmt/format.h>

#include "base/quote.h"
#include "base/strings.h"
#include "installer/archive.h"
#include "installer/download.h"
#include "installer/files.h"

namespace velk::installer {
namespace fs = std::filesystem;

Result<void> checkBinaryName(std::string_view binaryName) {
  if (binaryName.empty()) return fail(errorf("invalid binary name {}: it is empty", quote(binaryName)));
  // Read as a path of this system, so that a drive ("C:") or a "\\" on Windows counts too.
  const fs::path asPath = pathFromText(binaryName);
  if (binaryName.starts_with('/') || asPath.has_root_path()) {
    return fail(errorf("invalid binary name {}: it must be a relative path", quote(binaryName)));
  }
  for (const auto& part : asPath) {
    if (part == "..") {
      return fail(errorf("invalid binary name {}: it must not contain \"..\"", quote(binaryName)));
    }
  }
  if (binaryName.find('\0') != std::string_view::npos) {
    return fail(errorf("invalid binary name {}: it contains a NUL byte", quote(binaryName)));
  }
  // "." or a name ending in a separator names a directory: the program file would be the
  // destination itself, and NAME would make the store path and the shim name nonsense.
  const fs::path last = asPath.filename();
  if (last.empty() || last == ".") {
    return fail(errorf("invalid binary name {}: it must end in a file name", quote(binaryName)));
  }
  return {};
}

Result<void> installReleaseAsset(const GithubAsset& method, const std::optional<GithubRelease>& given,
                                 const fs::path& destDir, std::string_view fileName, std::ostream& out) {
  // Both names come from a recipe, possibly a remote one: refuse anything that could write
  // outside the destination before a single request is made.
  if (auto r = checkBinaryName(method.binaryName); !r) return r;
  if (auto r = checkAssetName(method.assetName); !r) return r;

  GithubRelease release;
  if (given) {
    release = *given;
  } else {
    auto latest = fetchLatestRelease(method.repo);
    if (!latest) return fail(wrap(fmt::format("fetching release for {}", method.repo), latest.error()));
    release = std::move(*latest);
  }
  const ReleaseAsset* asset = findAsset(release, method.assetName);
  if (asset == nullptr) {
    return fail(errorf("no asset matching {} in latest release ({})", quote(method.assetName), release.TagName));
  }

  out << fmt::format("  Downloading {} from {}...\n", safeText(asset->Name), safeText(release.TagName)) << std::flush;
  auto downloaded = downloadAsset(*asset);
  if (!downloaded) return fail(downloaded.error());
  return placeProgram(downloaded->file, asset->Name, method.binaryName, destDir, fileName);
}

}  // namespace velk::installer
