#include "installer/github.h"

#include <array>
#include <memory>

#include <fmt/format.h>

#include "base/json.h"
#include "base/quote.h"
#include "base/strings.h"
#include "installer/archive.h"
#include "installer/files.h"
#include "installer/path.h"
#include "installer/progress.h"
#include "installer/store.h"
#include "platform/env.h"
#include "platform/file.h"
#include "platform/home.h"
#include "platform/sha256.h"
#include "platform/tempdir.h"
#include "semver/semver.h"

namespace velk::installer {
namespace fs = std::filesystem;

namespace {

// Go-like decoding: a missing key or null leaves the default, a value of another type fails
// with the field named.
Result<void> field(const json::Value& obj, std::string_view what, const char* key, std::string& out) {
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return {};
  if (!it->is_string()) return fail(json::typeError(fmt::format("field \"{}\" of {}", key, what), "a string", *it));
  out = it->get<std::string>();
  return {};
}

Result<void> field(const json::Value& obj, std::string_view what, const char* key, bool& out) {
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return {};
  if (!it->is_boolean()) return fail(json::typeError(fmt::format("field \"{}\" of {}", key, what), "a boolean", *it));
  out = it->get<bool>();
  return {};
}

Result<GithubRelease> releaseFrom(const json::Value& j) {
  if (!j.is_object()) return fail(json::typeError("a release", "an object", j));
  GithubRelease r;
  for (auto ok : {field(j, "a release", "tag_name", r.TagName), field(j, "a release", "draft", r.Draft),
                  field(j, "a release", "prerelease", r.Prerelease)}) {
    if (!ok) return fail(ok.error());
  }
  auto assets = j.find("assets");
  if (assets != j.end() && !assets->is_null()) {
    if (!assets->is_array()) return fail(json::typeError("field \"assets\" of a release", "an array", *assets));
    for (const auto& a : *assets) {
      if (!a.is_object()) return fail(json::typeError("an asset", "an object", a));
      GithubAsset asset;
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

Result<platform::HttpResponse> get(const std::string& url, const HttpClient& client) {
  platform::HttpRequest req;
  req.url = url;
  req.timeout = client.timeout;
  return platform::httpGet(req);
}

std::string_view withoutV(std::string_view tag) {
  if (tag.starts_with('v')) tag.remove_prefix(1);
  return tag;
}

bool isHex64(std::string_view s) {
  if (s.size() != 64) return false;
  for (char c : s) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) return false;
  }
  return true;
}

// The asset is saved under its own name inside the temporary directory; a name that is not a
// plain file name would put it elsewhere.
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

}  // namespace

std::string githubAPIURL() {
  auto v = platform::getEnv("VELK_GITHUB_API_URL");
  if (v && !v->empty()) return *v;
  return std::string(kDefaultGithubAPIURL);
}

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

Result<std::pair<std::string, std::string>> splitRepo(std::string_view repo) {
  const size_t slash = repo.find('/');
  if (slash == std::string_view::npos) return fail(errorf("invalid owner/repo: {}", quote(repo)));
  return std::pair{std::string(repo.substr(0, slash)), std::string(repo.substr(slash + 1))};
}

Result<GithubRelease> parseRelease(std::string_view text) {
  auto j = json::parse(text);
  if (!j) return fail(j.error());
  return releaseFrom(*j);
}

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

Result<GithubRelease> fetchLatestRelease(const std::string& url, const HttpClient& client) {
  auto resp = get(url, client);
  if (!resp) return fail(wrap("fetching release", resp.error()));
  if (resp->status != 200) return fail(errorf("GitHub API returned {}", resp->status));
  auto rel = parseRelease(resp->body);
  if (!rel) return fail(wrap("parsing release JSON", rel.error()));
  return rel;
}

Result<std::vector<GithubRelease>> fetchReleases(std::string_view repo, const HttpClient& client) {
  auto parts = splitRepo(repo);
  if (!parts) return fail(parts.error());
  const std::string base = githubAPIURL();
  std::vector<GithubRelease> all;
  for (int page = 1;; ++page) {
    const std::string url = fmt::format("{}/repos/{}/{}/releases?per_page={}&page={}", base,
                                        parts->first, parts->second, kReleasesPerPage, page);
    auto resp = get(url, client);
    if (!resp) return fail(wrap("fetching releases", resp.error()));
    if (resp->status != 200) return fail(errorf("GitHub API returned {}", resp->status));
    auto rels = parseReleases(resp->body);
    if (!rels) return fail(wrap("parsing releases JSON", rels.error()));
    const size_t n = rels->size();
    for (auto& r : *rels) all.push_back(std::move(r));
    if (n < static_cast<size_t>(kReleasesPerPage)) break;
  }
  return all;
}

std::optional<GithubRelease> chooseRelease(const std::vector<GithubRelease>& releases,
                                           std::string_view constraint) {
  for (const auto& r : releases) {
    if (r.Draft || r.Prerelease) continue;
    // A tag that is no version, or a constraint that does not parse, rules the release out.
    auto ok = semver::CheckConstraint(withoutV(r.TagName), constraint);
    if (ok && *ok) return r;
  }
  return std::nullopt;
}

Result<GithubRelease> fetchLatestReleaseMatching(std::string_view repo, std::string_view constraint,
                                                 const HttpClient& client) {
  auto releases = fetchReleases(repo, client);
  if (!releases) return fail(wrap(fmt::format("fetching releases for {}", repo), releases.error()));
  auto chosen = chooseRelease(*releases, constraint);
  if (!chosen) return fail(errorf("no release found satisfying constraint {}", constraint));
  return *chosen;
}

bool matchAsset(const GithubAsset& asset, std::string_view name) { return asset.Name == name; }

Result<void> downloadFile(const std::string& url, const fs::path& path, const HttpClient& client) {
  {
    auto file = platform::File::open(path, platform::OpenMode::Truncate, 0666);
    if (!file) return fail(wrap(fmt::format("creating file {}", platform::pathText(path)), file.error()));
  }
  platform::HttpRequest req;
  req.url = url;
  req.timeout = client.timeout;
  req.followRedirects = true;
  req.onBody = client.onBody;
  req.stop = client.stop;
  auto status = platform::httpDownload(req, path, client.progress);
  if (!status) return fail(wrap(fmt::format("downloading {}", url), status.error()));
  if (*status != 200) return fail(errorf("download returned {}", *status));
  return {};
}

Result<std::string> sha256File(const fs::path& file) {
  auto in = platform::File::open(file, platform::OpenMode::Read);
  if (!in) return fail(in.error());
  platform::Sha256 hasher;
  std::array<char, 64 * 1024> buf{};
  for (;;) {
    auto n = in->read(buf.data(), buf.size());
    if (!n) return fail(n.error());
    if (*n == 0) break;
    hasher.update(std::string_view(buf.data(), *n));
  }
  return hasher.hexDigest();
}

namespace {

// The expected hex digest, or none when the asset carries no SHA-256 digest to check. The
// algorithm's name is matched without regard to case and blanks around the whole text are
// dropped: "SHA256:..." is the same promise as "sha256:...", and must not be skipped as
// another algorithm.
Result<std::optional<std::string>> wantedDigest(const GithubAsset& asset) {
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

}  // namespace

Result<void> verifyDigestHex(std::string_view gotHex, const GithubAsset& asset) {
  auto want = wantedDigest(asset);
  if (!want) return fail(want.error());
  if (*want && **want != gotHex) {
    return fail(errorf("checksum mismatch for asset {}: expected sha256:{}, got sha256:{}",
                       quote(asset.Name), **want, gotHex));
  }
  return {};
}

Result<void> verifyDigest(const fs::path& file, const GithubAsset& asset) {
  auto want = wantedDigest(asset);
  if (!want) return fail(want.error());
  if (!*want) return {};
  auto got = sha256File(file);
  if (!got) return fail(wrap(fmt::format("verifying asset {}", quote(asset.Name)), got.error()));
  return verifyDigestHex(*got, asset);
}

Result<fs::path> getBinDir() {
  auto home = platform::homeDir();
  if (!home) return fail(wrap("getting home dir", home.error()));
  return *home / ".local" / "bin";
}

Result<void> installFromGithub(std::string_view repo, std::string_view assetName,
                               std::string_view binaryName, const fs::path& destination,
                               const std::optional<GithubRelease>& given, std::ostream& out,
                               std::ostream& err) {
  // Both names come from a recipe, possibly a remote one: refuse anything that could write
  // outside the destination before a single request is made.
  if (auto r = checkBinaryName(binaryName); !r) return r;
  if (auto r = checkAssetName(assetName); !r) return r;

  HttpClient client;
  GithubRelease release;
  if (given) {
    release = *given;
  } else {
    auto parts = splitRepo(repo);
    if (!parts) return fail(wrap(fmt::format("fetching release for {}", repo), parts.error()));
    auto latest = fetchLatestRelease(
        fmt::format("{}/repos/{}/{}/releases/latest", githubAPIURL(), parts->first, parts->second),
        client);
    if (!latest) return fail(wrap(fmt::format("fetching release for {}", repo), latest.error()));
    release = std::move(*latest);
  }

  const GithubAsset* asset = nullptr;
  for (const auto& a : release.Assets) {
    if (matchAsset(a, assetName)) {
      asset = &a;
      break;
    }
  }
  if (asset == nullptr) {
    return fail(errorf("no asset matching {} in latest release ({})", quote(assetName), release.TagName));
  }

  out << fmt::format("  Downloading {} from {}...\n", safeText(asset->Name), safeText(release.TagName)) << std::flush;

  // Ctrl+C or a TERM signal must not leave the partial download behind: the guard stops the
  // transfer, and, declared before the temporary directory, ends velk by that signal only after
  // the directory has been removed.
  const platform::InterruptGuard interrupts;
  auto tmp = platform::TempDir::create("velk-dl-");
  if (!tmp) return fail(wrap("creating temp dir", tmp.error()));
  const fs::path downloaded = tmp->path() / pathFromText(asset->Name);
  // The digest is computed as the bytes arrive, so a large asset is not read a second time.
  platform::Sha256 hasher;
  {
    auto progress = ProgressDisplay::forStderr();
    client.progress = [&progress](std::uint64_t now, std::uint64_t total) { progress.update(now, total); };
    client.onBody = [&hasher](std::string_view data) { hasher.update(data); };
    client.stop = &platform::InterruptGuard::interrupted;
    auto dl = downloadFile(asset->BrowserDownloadURL, downloaded, client);
    progress.finish();
    if (!dl) return fail(wrap("downloading asset", dl.error()));
  }
  // A signal that came after the last byte: nothing is placed, velk ends on the way out.
  if (platform::InterruptGuard::interrupted()) return fail(Error("interrupted"));
  // Nothing is placed until the file is known to be the one GitHub published.
  if (auto r = verifyDigestHex(hasher.hexDigest(), *asset); !r) return r;

  fs::path dest = destination;
  if (dest.empty()) {
    auto bin = getBinDir();
    if (!bin) return fail(wrap("getting bin dir", bin.error()));
    dest = *bin;
  }
  std::error_code ec;
  fs::create_directories(dest, ec);
  if (ec) return fail(wrap(fmt::format("creating bin dir {}", platform::pathText(dest)), fsError("mkdir", dest, ec)));
  const std::string outName = programFileName(programName(binaryName));
  if (isArchive(asset->Name)) {
    if (auto r = extractArchive(downloaded, dest, binaryName, outName); !r) {
      return fail(wrap("extracting archive", r.error()));
    }
  } else if (auto r = placeFile(downloaded, dest / pathFromText(outName)); !r) {
    return r;
  }

  if (destination.empty()) {
    if (auto r = ensureInPath(dest); !r) {
      err << fmt::format("  Warning: could not add {} to PATH: {}\n", safeText(platform::pathText(dest)),
                         safeText(r.error().message()))
          << fmt::format("  Add it manually to use {} from any terminal.\n", safeText(binaryName)) << std::flush;
    }
  }
  out << fmt::format("  OK  {} installed to {}\n", safeText(binaryName), safeText(platform::pathText(dest))) << std::flush;
  return {};
}

}  // namespace velk::installer
