#pragma once
// Installing a program from a GitHub release asset: read the release data from the REST API,
// choose the release (the latest, or the first in the API's order satisfying a constraint), pick
// the asset by its exact name, download it into a private temporary directory, check it against
// the digest GitHub publishes, and place the program file in its destination.

#include <chrono>
#include <functional>
#include <filesystem>
#include <iostream>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "platform/http.h"

namespace velk::installer {

struct GithubAsset {
  std::string Name;
  std::string BrowserDownloadURL;
  std::string Digest;  // "sha256:<64 hex>" when GitHub published one, else empty
};

struct GithubRelease {
  std::string TagName;
  bool Draft = false;
  bool Prerelease = false;
  std::vector<GithubAsset> Assets;  // in the API's order
};

// Each request, the download included, must finish within this time as a whole.
inline constexpr std::chrono::seconds kGithubTimeout{30};
inline constexpr int kReleasesPerPage = 100;
inline constexpr std::string_view kDefaultGithubAPIURL = "https://api.github.com";

struct HttpClient {
  std::chrono::milliseconds timeout = kGithubTimeout;
  platform::Progress progress;  // called while a download runs; may be empty
  // Sees the bytes of a download as they are written (may be empty).
  std::function<void(std::string_view)> onBody;
  // Asked during a download; true ends it (see platform::HttpRequest::stop).
  bool (*stop)() = nullptr;
};

// VELK_GITHUB_API_URL when set and not empty, else the public API.
std::string githubAPIURL();

// Refuses a binary name that could place the program outside its destination or that names no
// file: empty, absolute, with a ".." element, or ending in "." or a separator.
// "invalid binary name %q: ...".
Result<void> checkBinaryName(std::string_view binaryName);

// "owner/repo" split at the first "/"; "invalid owner/repo: %q" without one.
Result<std::pair<std::string, std::string>> splitRepo(std::string_view repo);

// Decoding of the API's JSON; unknown fields are ignored, null counts as absent.
Result<GithubRelease> parseRelease(std::string_view json);
Result<std::vector<GithubRelease>> parseReleases(std::string_view json);

// One release from a full API address. Errors: "fetching release: %w", "GitHub API returned %d",
// "parsing release JSON: %w".
Result<GithubRelease> fetchLatestRelease(const std::string& url, const HttpClient& client);

// Every release of the repository, page by page (100 a page) until a page holds fewer than 100.
// Errors: "fetching releases: %w", "GitHub API returned %d", "parsing releases JSON: %w".
Result<std::vector<GithubRelease>> fetchReleases(std::string_view repo, const HttpClient& client);

// The first release in the API's order that is neither a draft nor a pre-release and whose tag
// (one leading "v" removed) satisfies the constraint. Errors: "fetching releases for %s: %w",
// "no release found satisfying constraint %s".
Result<GithubRelease> fetchLatestReleaseMatching(std::string_view repo, std::string_view constraint,
                                                 const HttpClient& client = {});

// The same choice over releases already fetched.
std::optional<GithubRelease> chooseRelease(const std::vector<GithubRelease>& releases,
                                           std::string_view constraint);

bool matchAsset(const GithubAsset& asset, std::string_view name);

// Streams the body into `path` (never held in memory). Errors: "creating file %s: %w",
// "downloading %s: %w", "download returned %d".
Result<void> downloadFile(const std::string& url, const std::filesystem::path& path,
                          const HttpClient& client);

// Checks a downloaded file against the asset's digest ("sha256:HEX"; the algorithm's name in
// any letter case, blanks around the whole text ignored). An empty digest or one of another
// algorithm is not checked. Errors name the asset: "checksum mismatch for asset %q: expected
// sha256:X, got sha256:Y", "invalid digest %q for asset %q".
Result<void> verifyDigest(const std::filesystem::path& file, const GithubAsset& asset);

// The same check against a digest already computed (hex SHA-256 of the downloaded bytes).
Result<void> verifyDigestHex(std::string_view gotHex, const GithubAsset& asset);

// Hex SHA-256 of a file, read in pieces.
Result<std::string> sha256File(const std::filesystem::path& file);

// ~/.local/bin. Error: "getting home dir: %w".
Result<std::filesystem::path> getBinDir();

// Installs the asset `assetName` of `release` (the repository's latest when none is given) as
// destination/NAME. An empty destination is a global install into ~/.local/bin, which is then
// registered on the user's PATH (a failure there is only a warning on `err`). Progress and the
// success line go to `out`; download progress to standard error when it is a terminal. SIGINT
// or SIGTERM meanwhile stops the download, removes the temporary directory and then ends velk
// by that signal.
Result<void> installFromGithub(std::string_view repo, std::string_view assetName,
                               std::string_view binaryName,
                               const std::filesystem::path& destination,
                               const std::optional<GithubRelease>& release,
                               std::ostream& out = std::cout, std::ostream& err = std::cerr);

}  // namespace velk::installer
