#pragma once
// The release data of a GitHub repository: the REST API's JSON decoded, and the choice of a
// release (the latest, or the first in the API's order satisfying a constraint) and of an asset
// by its exact name. Nothing here writes a file.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "platform/http.h"

namespace velk::installer {

struct ReleaseAsset {
  std::string Name;
  std::string BrowserDownloadURL;
  std::string Digest;  // "sha256:<64 hex>" when GitHub published one, else empty
};

struct GithubRelease {
  std::string TagName;
  bool Draft = false;
  bool Prerelease = false;
  std::vector<ReleaseAsset> Assets;  // in the API's order
  std::string PublishedAt{};         // "2024-01-02T03:04:05Z"; empty for drafts
};

// Each request, the download included, must finish within this time as a whole.
inline constexpr std::chrono::seconds kGithubTimeout{30};
inline constexpr int kReleasesPerPage = 100;

// How the requests of one install are made: their time limit and, for a download, who watches
// the bytes arrive and who may end it.
struct HttpOptions {
  std::chrono::milliseconds timeout = kGithubTimeout;
  platform::Progress progress;  // called while a download runs; may be empty
  // Sees the bytes of a download as they are written (may be empty).
  std::function<void(std::string_view)> onBody;
  // Asked during a download; true ends it (see platform::HttpRequest::stop).
  bool (*stop)() = nullptr;
};

// Decoding of the API's JSON; unknown fields are ignored, null counts as absent.
Result<GithubRelease> parseRelease(std::string_view json);
Result<std::vector<GithubRelease>> parseReleases(std::string_view json);

// Requests go to VELK_GITHUB_API_URL when set and not empty, else to the public API. A repository
// is "owner/repo", split at the first "/" ("invalid owner/repo: \"TEXT\"" without one).

// The repository's latest release. Errors: "invalid owner/repo: ...", "fetching release: CAUSE",
// "GitHub API returned STATUS", "parsing release JSON: CAUSE".
Result<GithubRelease> fetchLatestRelease(std::string_view repo, const HttpOptions& options = {});

// Every release of the repository, page by page (100 a page) until a page holds fewer than 100.
// Errors: "fetching releases: CAUSE", "GitHub API returned STATUS", "parsing releases JSON: CAUSE".
Result<std::vector<GithubRelease>> fetchReleases(std::string_view repo, const HttpOptions& options = {});

// The first release in the API's order that is neither a draft nor a pre-release and whose tag
// (one leading "v" removed) satisfies the constraint. Errors: "fetching releases for REPO: CAUSE",
// "no release found satisfying constraint CONSTRAINT".
Result<GithubRelease> fetchLatestReleaseMatching(std::string_view repo, std::string_view constraint,
                                                 const HttpOptions& options = {});

// The same choice over releases already fetched.
std::optional<GithubRelease> chooseRelease(const std::vector<GithubRelease>& releases,
                                           std::string_view constraint);

// The version a tag names: the tag without one leading "v".
std::string_view tagVersion(std::string_view tag);

// The asset of exactly this name, or null.
const ReleaseAsset* findAsset(const GithubRelease& release, std::string_view name);

}  // namespace velk::installer
