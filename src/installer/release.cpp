/*
 * Reads GitHub releases over HTTP and picks one by version constraint. A fetch splits the
 * repository name, requests the JSON, checks the status and then decodes, with single releases and
 * lists sharing one object decoder. Decoding and choosing are separate from the network calls, so
 * both also work on text or releases the caller already holds. The choice depends on the order the
 * API returned, which decoding and paging preserve.
 */
#include "installer/release.h"

#include <fmt/format.h>

#include "base/json.h"
#include "base/quote.h"
#include "platform/env.h"
#include "platform/http.h"
#include "semver/semver.h"

namespace velk::installer {

namespace {

// A missing key or null leaves the default; a value of another type fails
// with the field named.
Result<void> field(const json::Value& obj, std::string_view what, const char* key, std::string& out) {
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return {};
  if (!it->is_string()) return fail(json::typeError(fmt::format("field \"{}\" of {}", key, what), "a string", *it));
  out = it->get<std::string>();
  return {};
}

// The type of `out` selects this overload, so changing a field's type in the struct also changes
// which JSON type is accepted.
Result<void> field(const json::Value& obj, std::string_view what, const char* key, bool& out) {
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return {};
  if (!it->is_boolean()) return fail(json::typeError(fmt::format("field \"{}\" of {}", key, what), "a boolean", *it));
  out = it->get<bool>();
  return {};
}

// Decodes one release object. Absent fields keep the struct's defaults, so an object with none of
// the known keys still succeeds, with an empty tag; callers must rule out error replies
// beforehand.
Result<GithubRelease> releaseFrom(const json::Value& j) {
  if (!j.is_object()) return fail(json::typeError("a release", "an object", j));
  GithubRelease r;
  // All four reads run before the loop looks at the results; if several fail, the first in this
  // order is reported.
  for (auto ok : {field(j, "a release", "tag_name", r.TagName), field(j, "a release", "draft", r.Draft),
                  field(j, "a release", "prerelease", r.Prerelease),
                  field(j, "a release", "published_at", r.PublishedAt)}) {
    if (!ok) return fail(ok.error());
  }
  auto assets = j.find("assets");
  // Missing or null assets mean a release without assets, while one malformed asset fails the
  // whole release.
  if (assets != j.end() && !assets->is_null()) {
    if (!assets->is_array()) return fail(json::typeError("field \"assets\" of a release", "an array", *assets));
    for (const auto& a : *assets) {
      if (!a.is_object()) return fail(json::typeError("an asset", "an object", a));
      ReleaseAsset asset;
      for (auto ok : {field(a, "an asset", "name", asset.Name),
                      field(a, "an asset", "browser_download_url", asset.BrowserDownloadURL),
                      field(a, "an asset", "digest", asset.Digest)}) {
        if (!ok) return fail(ok.error());
      }
      r.Assets.push_back(std::move(asset));
    }
  }
  return r;
}

// Passes on the URL and the time limit alone; the progress, onBody and stop members of the options
// have no effect on these API requests.
Result<platform::HttpResponse> get(const std::string& url, const HttpOptions& options) {
  platform::HttpRequest req;
  req.url = url;
  req.timeout = options.timeout;
  return platform::httpGet(req);
}

// Splits at the first slash, so "a/b/c" gives "a" and "b/c". The halves are copies and do not
// depend on the caller's text.
Result<std::pair<std::string, std::string>> splitRepo(std::string_view repo) {
  const size_t slash = repo.find('/');
  if (slash == std::string_view::npos) return fail(errorf("invalid owner/repo: {}", quote(repo)));
  return std::pair{std::string(repo.substr(0, slash)), std::string(repo.substr(slash + 1))};
}

}  // namespace

Result<GithubRelease> parseRelease(std::string_view text) {
  auto j = json::parse(text);
  if (!j) return fail(j.error());
  return releaseFrom(*j);
}

// A null document is an empty list. One release that cannot be decoded fails the whole list
// instead of being dropped, as a gap could change which release is chosen.
Result<std::vector<GithubRelease>> parseReleases(std::string_view text) {
  auto j = json::parse(text);
  if (!j) return fail(j.error());
  std::vector<GithubRelease> out;
  if (j->is_null()) return out;
  if (!j->is_array()) return fail(json::typeError("the list of releases", "an array", *j));
  for (const auto& item : *j) {
    auto r = releaseFrom(item);
    if (!r) return fail(r.error());
    out.push_back(std::move(*r));
  }
  return out;
}

Result<GithubRelease> fetchLatestRelease(std::string_view repo, const HttpOptions& options) {
  auto parts = splitRepo(repo);
  if (!parts) return fail(parts.error());
  auto resp = get(fmt::format("{}/repos/{}/{}/releases/latest", platform::githubApiBase(), parts->first, parts->second),
                  options);
  if (!resp) return fail(wrap("fetching release", resp.error()));
  // Must come before parsing: a JSON error object would otherwise decode as a release with default
  // fields.
  if (resp->status != 200) return fail(errorf("GitHub API returned {}", resp->status));
  auto rel = parseRelease(resp->body);
  if (!rel) return fail(wrap("parsing release JSON", rel.error()));
  return rel;
}

// Collects all pages before returning. A failure on a later page discards the earlier ones, so a
// caller does not mistake part of the list for the whole.
Result<std::vector<GithubRelease>> fetchReleases(std::string_view repo, const HttpOptions& options) {
  auto parts = splitRepo(repo);
  if (!parts) return fail(parts.error());
  const std::string base = platform::githubApiBase();
  std::vector<GithubRelease> all;
  for (int page = 1;; ++page) {
    const std::string url = fmt::format("{}/repos/{}/{}/releases?per_page={}&page={}", base,
                                        parts->first, parts->second, kReleasesPerPage, page);
    auto resp = get(url, options);
    if (!resp) return fail(wrap("fetching releases", resp.error()));
    if (resp->status != 200) return fail(errorf("GitHub API returned {}", resp->status));
    auto rels = parseReleases(resp->body);
    if (!rels) return fail(wrap("parsing releases JSON", rels.error()));
    const size_t n = rels->size();
    for (auto& r : *rels) all.push_back(std::move(r));
    // A short page is the last. With 250 releases the pages hold 100, 100 and 50, and the third
    // ends the loop; with exactly 200, a third, empty page is what ends it. The count is of
    // everything on the page, drafts and pre-releases included.
    if (n < static_cast<size_t>(kReleasesPerPage)) break;
  }
  return all;
}

// Removes at most one "v": "v2.41.0" gives "2.41.0" and "vv1" gives "v1". The result points into
// the caller's tag and must not outlive it.
std::string_view tagVersion(std::string_view tag) {
  if (tag.starts_with('v')) tag.remove_prefix(1);
  return tag;
}

// Takes the first match, not the highest version: if the list has 1.9.5 ahead of 2.0.0 and both
// satisfy the constraint, 1.9.5 is returned. The result is a copy, independent of the list.
std::optional<GithubRelease> chooseRelease(const std::vector<GithubRelease>& releases,
                                           std::string_view constraint) {
  for (const auto& r : releases) {
    if (r.Draft || r.Prerelease) continue;
    // A tag that is no version, or a constraint that does not parse, rules the release out.
    auto ok = semver::CheckConstraint(tagVersion(r.TagName), constraint);
    if (ok && *ok) return r;
  }
  return std::nullopt;
}

// Fetches the complete list before choosing, even if the first page already holds a match. An
// unparsable constraint rules out every release, so it ends in the "no release found" error.
Result<GithubRelease> fetchLatestReleaseMatching(std::string_view repo, std::string_view constraint,
                                                 const HttpOptions& options) {
  auto releases = fetchReleases(repo, options);
  if (!releases) return fail(wrap(fmt::format("fetching releases for {}", repo), releases.error()));
  auto chosen = chooseRelease(*releases, constraint);
  if (!chosen) return fail(errorf("no release found satisfying constraint {}", constraint));
  return *chosen;
}

// The pointer refers into release.Assets, so it is valid only while that release lives and its
// list is unchanged; do not pass a temporary and keep the result.
const ReleaseAsset* findAsset(const GithubRelease& release, std::string_view name) {
  for (const auto& a : release.Assets) {
    if (a.Name == name) return &a;
  }
  return nullptr;
}

}  // namespace velk::installer
