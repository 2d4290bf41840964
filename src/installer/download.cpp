#include "installer/download.h"

#include <optional>
#include <string>

#include <fmt/format.h>

#include "base/quote.h"
#include "base/strings.h"
#include "installer/files.h"
#include "installer/progress.h"
#include "platform/file.h"
#include "platform/sha256.h"

namespace velk::installer {
namespace fs = std::filesystem;

namespace {

bool isHex64(std::string_view s) {
  if (s.size() != 64) return false;
  for (char c : s) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) return false;
  }
  return true;
}

// The expected hex digest, or none when the asset carries no SHA-256 digest to check. The
// algorithm's name is matched without regard to case and blanks around the whole text are
// dropped: "SHA256:..." is the same promise as "sha256:...", and must not be skipped as
// another algorithm.
Result<std::optional<std::string>> wantedDigest(const ReleaseAsset& asset) {
  const std::string_view digest = trimSpace(asset.Digest);
  const size_t colon = digest.find(':');
  if (colon == std::string_view::npos || !equalFoldAscii(digest.substr(0, colon), "sha256")) {
    return std::nullopt;
  }
  std::string want = toLowerAscii(digest.substr(colon + 1));
  if (!isHex64(want)) {
    return fail(errorf("invalid digest {} for asset {}", quote(asset.Digest), quote(asset.Name)));
  }
  return want;
}

// Streams the body into `path` through one open file (never held in memory). Errors:
// "creating file PATH: CAUSE", "downloading URL: CAUSE", "download returned STATUS".
Result<void> downloadFile(const std::string& url, const fs::path& path, const HttpOptions& options) {
  auto file = platform::File::open(path, platform::OpenMode::Truncate, 0666);
  if (!file) return fail(wrap(fmt::format("creating file {}", platform::pathText(path)), file.error()));
  platform::HttpRequest req;
  req.url = url;
  req.timeout = options.timeout;
  req.followRedirects = true;
  req.onBody = options.onBody;
  req.stop = options.stop;
  auto status = platform::httpDownload(req, *file, options.progress);
  if (!status) return fail(wrap(fmt::format("downloading {}", urlForDisplay(url)), status.error()));
  // A failed close can mean bytes that never reached the disk.
  if (auto c = file->close(); !c) return fail(wrap(fmt::format("downloading {}", urlForDisplay(url)), c.error()));
  if (*status != 200) return fail(errorf("download returned {}", *status));
  return {};
}

}  // namespace

Result<void> checkAssetName(std::string_view name) {
  // Beyond "/", the path check catches what the system itself treats as a separator or a drive
  // (on Windows "\\" and "C:").
  const fs::path asPath = pathFromText(name);
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string_view::npos ||
      name.find('\0') != std::string_view::npos || asPath != asPath.filename()) {
    return fail(errorf("invalid asset name {}", quote(name)));
  }
  return {};
}

Result<void> verifyDigestHex(std::string_view gotHex, const ReleaseAsset& asset) {
  auto want = wantedDigest(asset);
  if (!want) return fail(want.error());
  if (*want && **want != gotHex) {
    return fail(errorf("checksum mismatch for asset {}: expected sha256:{}, got sha256:{}",
                       quote(asset.Name), **want, gotHex));
  }
  return {};
}

Result<DownloadedAsset> downloadAsset(const ReleaseAsset& asset, HttpOptions options) {
  // The file is saved under the asset's name.
  if (auto r = checkAssetName(asset.Name); !r) return fail(r.error());
  // Ctrl+C or a TERM signal must not leave the partial download behind: the guard stops the
  // transfer, and, made before the temporary directory, ends velk by that signal only after
  // the directory has been removed.
  auto interrupts = std::make_unique<platform::InterruptsAfterCleanup>();
  auto tmp = platform::TempDir::create("velk-dl-");
  if (!tmp) return fail(wrap("creating temp dir", tmp.error()));
  fs::path file = tmp->path() / pathFromText(asset.Name);
  // The digest is computed as the bytes arrive, so a large asset is not read a second time.
  platform::Sha256 hasher;
  {
    auto progress = ProgressDisplay::forStderr();
    options.progress = [&progress](std::uint64_t now, std::uint64_t total) { progress.update(now, total); };
    options.onBody = [&hasher](std::string_view data) { hasher.update(data); };
    options.stop = &platform::InterruptsAfterCleanup::interrupted;
    auto dl = downloadFile(asset.BrowserDownloadURL, file, options);
    progress.finish();
    if (!dl) return fail(wrap("downloading asset", dl.error()));
  }
  // A signal that came after the last byte: nothing is placed, velk ends on the way out.
  if (platform::InterruptsAfterCleanup::interrupted()) return fail(Error("interrupted"));
  // Nothing is placed until the file is known to be the one GitHub published.
  if (auto r = verifyDigestHex(hasher.hexDigest(), asset); !r) return fail(r.error());
  return DownloadedAsset{std::move(interrupts), std::move(*tmp), std::move(file)};
}

}  // namespace velk::installer
