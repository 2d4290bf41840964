/*
 * Builds a Lock from velk.yaml: entries whose wish has not changed are copied from the old lock,
 * the rest go through one Resolver. For each of these it first records release assets platform by
 * platform, then looks up this machine's package manager, and seeks a version elsewhere only when
 * no asset supplied one. Fetched releases are cached in the Resolver, so one instance serves the
 * whole run. The first failure ends the run, and no partial lock is returned.
 */
#include "lockfile/resolve.h"

#include <algorithm>
#include <chrono>
#include <variant>

#include <fmt/format.h>

#include "base/json.h"
#include "base/quote.h"
#include "base/strings.h"
#include "installer/download.h"
#include "installer/pin.h"
#include "platform/file.h"
#include "platform/lookpath.h"
#include "platform/process.h"
#include "platform/sha256.h"
#include "semver/semver.h"

namespace velk::lockfile {

namespace {

// How long the registry may take to list a package's versions.
constexpr std::chrono::seconds kRegistryTimeout{60};

// An unknown version and a version or constraint that cannot be checked both count as not
// satisfying, so callers move on to their next source instead of failing.
bool satisfies(std::string_view version, std::string_view constraint) {
  if (version.empty()) return false;
  auto ok = semver::CheckConstraint(version, constraint);
  return ok && *ok;
}

// The hex digest GitHub published for the asset, when it is a SHA-256 one.
std::optional<std::string> publishedSha256(const installer::ReleaseAsset& asset) {
  const std::string_view d = trimSpace(asset.Digest);
  const std::size_t colon = d.find(':');
  if (colon == std::string_view::npos || !equalFoldAscii(d.substr(0, colon), "sha256")) return std::nullopt;
  // Lower-cased because the lock's reader accepts lower case only. A digest of another algorithm,
  // or one that is not 64 hex digits, gives nullopt, and the caller then hashes the file itself.
  std::string hex = toLowerAscii(d.substr(colon + 1));
  if (hex.size() != 64 || !std::ranges::all_of(hex, [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); })) {
    return std::nullopt;
  }
  return hex;
}

// Downloads the asset once, into a temporary directory removed afterwards, and hashes it.
Result<std::string> computedSha256(installer::ReleaseAsset asset) {
  // The asset is a by-value copy, so clearing its digest leaves the caller's release as it was.
  asset.Digest.clear();  // nothing to check against: this download is what the lock will hold
  auto downloaded = installer::downloadAsset(asset);
  if (!downloaded) return fail(downloaded.error());
  auto file = platform::File::open(downloaded->file, platform::OpenMode::Read);
  if (!file) return fail(file.error());
  platform::Sha256 hasher;
  // Reads in pieces of 65536 bytes, so hashing needs the same memory for a large asset as for a
  // small one; a read of 0 bytes is the end of the file.
  std::vector<char> buf(1 << 16);
  for (;;) {
    auto n = file->read(buf.data(), buf.size());
    if (!n) return fail(n.error());
    if (*n == 0) break;
    hasher.update(std::string_view(buf.data(), *n));
  }
  return hasher.hexDigest();
}

// The newest version of an npm package the constraint accepts (the "latest" tag without one),
// as the registry lists it through `npm view`.
Result<std::string> npmVersion(std::string_view package, std::string_view constraint) {
  auto npm = platform::lookPathIn("npm", std::nullopt);
  if (!npm) return fail(npm.error());
  platform::RunOptions options;
  // "--" ends npm's options, so a package name that starts with a dash cannot be taken for one.
  // Asking for two fields makes the answer an object with both names.
  options.argv = {*npm, "view", "--json", "--", std::string(package), "version", "versions"};
  options.timeout = kRegistryTimeout;
  options.ownProcessGroup = true;
  auto run = platform::run(options);
  if (!run) return fail(run.error());
  // Tested before the exit status, so that a run stopped for its time is reported as such and not
  // as a failed npm.
  if (run->timedOut) return fail(Error("npm view did not answer in time"));
  if (!run->success()) return fail(errorf("npm view: {}", platform::describeExit(*run)));
  auto doc = json::parse(run->out);
  if (!doc || !doc->is_object()) return fail(Error("npm view: unexpected answer"));
  if (constraint.empty()) {
    auto latest = doc->find("version");
    if (latest == doc->end() || !latest->is_string()) return fail(Error("npm view: no version"));
    return latest->get<std::string>();
  }
  std::vector<std::string> all;
  if (auto vs = doc->find("versions"); vs != doc->end()) {
    // npm may print a list of one as a bare string, so a package with a single version arrives
    // this way.
    if (vs->is_string()) all.push_back(vs->get<std::string>());
    if (vs->is_array()) {
      for (const auto& v : *vs) {
        if (v.is_string()) all.push_back(v.get<std::string>());
      }
    }
  }
  // Keeps the greatest accepted version whatever the order of the list, with its text as the
  // registry spells it. For ^1.2 and 1.2.0, 1.10.0, 2.0.0: 1.2.0 is taken first, 1.10.0 replaces
  // it because 10 > 2 as numbers, and 2.0.0 is outside the constraint.
  std::optional<semver::Version> best;
  std::string bestText;
  for (const auto& v : all) {
    if (!satisfies(v, constraint)) continue;
    auto parsed = semver::ParseVersion(v);
    if (parsed && (!best || semver::Compare(*parsed, *best) > 0)) {
      best = *parsed;
      bestText = v;
    }
  }
  if (!best) return fail(errorf("no version of {} satisfies {}", package, constraint));
  return bestText;
}

class Resolver {
 public:
  explicit Resolver(const Context& ctx) : ctx_(ctx) {}

  // Sources of the version in order: a release asset's tag, the version seen on this machine, then
  // npm. With ^2.40 and 2.41.0 seen, 2.41.0 is locked and npm is not asked. Other managers are not
  // queried, so their entry may end without a version, which is no error.
  Result<Entry> entry(const std::string& name, const std::string& constraint, const std::string& seen) {
    Entry e;
    e.Name = name;
    e.Constraint = constraint;
    if (auto r = assets(e); !r) return fail(r.error());

    // How this machine installs it: a package manager is recorded with its package.
    auto method = installer::ResolvePM(name, *ctx_.recipes, ctx_.host);
    // A tool with no install method here is not an error: the entry simply records no manager, and
    // may still hold assets for other platforms.
    const auto* pm = method ? std::get_if<installer::PackageManager>(&*method) : nullptr;
    if (pm != nullptr && !pm->args.empty()) {
      e.Manager = pm->manager;
      e.Package = pm->args.back();
    }
    if (e.Version.empty()) {
      if (satisfies(seen, constraint)) {
        e.Version = seen;
      } else if (e.Manager == "npm") {
        auto v = npmVersion(e.Package, constraint);
        if (!v) return fail(wrap(fmt::format("asking npm for {}", e.Package), v.error()));
        e.Version = *v;
      }
      // Reached only when no asset gave the version; one taken from a release tag leaves Exact
      // false, even with a manager recorded.
      e.Exact = !e.Manager.empty() && !e.Version.empty() && installer::installsExactVersion(e.Manager);
    }
    return e;
  }

 private:
  // One release per repository and constraint, shared by the platforms.
  Result<const installer::GithubRelease*> release(const std::string& tool, const std::string& repo,
                                                  const std::string& constraint) {
    // The line feed keeps repository and constraint apart in the key. A failed fetch is not
    // stored.
    const std::string key = repo + "\n" + constraint;
    if (auto it = releases_.find(key); it != releases_.end()) return &it->second;
    // Without a constraint or a cooling-off period the choice is GitHub's latest release, as an
    // install makes it.
    auto chosen = constraint.empty() && !ctx_.age.on()
                      ? installer::fetchLatestRelease(repo)
                      : installer::fetchReleaseAged(tool, repo, constraint, ctx_.age, *ctx_.out);
    if (!chosen && constraint.empty() && !ctx_.age.on()) {
      return fail(wrap(fmt::format("fetching release for {}", repo), chosen.error()));
    }
    if (!chosen) return fail(chosen.error());
    // Handing out a pointer into the map works because std::map does not move its elements when
    // others are added.
    return &releases_.emplace(key, std::move(*chosen)).first->second;
  }

  Result<void> assets(Entry& e) {
    for (const std::string& platform : ctx_.platforms) {
      // linux-amd64 splits into "linux" and "amd64", so the recipe is resolved as if on that
      // machine, not on this one.
      const std::size_t dash = platform.find('-');
      installer::HostInfo target{platform.substr(0, dash), platform.substr(dash + 1), false};
      auto method = installer::githubMethod(e.Name, *ctx_.recipes, target);
      if (!method) continue;
      if (!method->complete) return fail(errorf("invalid github recipe for {}: expected 'owner/repo asset binary'", e.Name));
      if (auto r = installer::checkAssetName(method->assetName); !r) return fail(r.error());
      auto rel = release(e.Name, method->repo, e.Constraint);
      if (!rel) return fail(rel.error());
      const installer::ReleaseAsset* asset = installer::findAsset(**rel, method->assetName);
      // A missing asset narrows the lock to the other platforms instead of failing it;
      // verification on the missing platform then reports a problem.
      if (asset == nullptr) {
        *ctx_.out << fmt::format("  Note: {} {} has no asset {} for {}; not locked there\n", safeText(e.Name),
                                 safeText((*rel)->TagName), quote(method->assetName), platform);
        continue;
      }
      auto sha = publishedSha256(*asset);
      if (!sha) {
        *ctx_.out << fmt::format("  Downloading {} from {} to compute its sha256...\n", safeText(asset->Name),
                                 safeText((*rel)->TagName))
                  << std::flush;
        auto computed = computedSha256(*asset);
        if (!computed) return fail(computed.error());
        sha = *computed;
      }
      e.Assets.push_back({platform, method->repo, (*rel)->TagName, asset->Name, asset->BrowserDownloadURL, *sha});
      // The version the host would install wins; another platform's otherwise.
      if (e.Version.empty() || platform == platformOf(ctx_.host)) {
        e.Version = std::string(installer::tagVersion((*rel)->TagName));
      }
    }
    return {};
  }

  const Context& ctx_;
  std::map<std::string, installer::GithubRelease> releases_;
};

}  // namespace

// Must stay sorted: resolve() compares platform lists in order, and a list in another order would
// match no lock read from disk, so every entry would be resolved again.
const std::vector<std::string>& defaultPlatforms() {
  static const std::vector<std::string> kDefault = {"darwin-amd64", "darwin-arm64", "linux-amd64", "linux-arm64",
                                                    "windows-amd64"};
  return kDefault;
}

Result<std::vector<std::string>> parsePlatforms(std::string_view list) {
  std::vector<std::string> out;
  for (const auto& word : split(list, ",")) {
    const std::string p(trimSpace(word));
    if (!validPlatform(p)) {
      return fail(errorf("invalid platform {} (expected OS-ARCH, e.g. linux-amd64)", quote(p)));
    }
    out.push_back(p);
  }
  // std::unique drops only neighbouring repeats, so the sort has to come first: "linux-arm64,
  // linux-amd64,linux-arm64" becomes linux-amd64, linux-arm64.
  std::ranges::sort(out);
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

std::string platformOf(const installer::HostInfo& host) { return host.os + "-" + host.arch; }

Result<Lock> resolve(const config::Config& cfg, const Context& ctx, const Lock* keep) {
  Lock lock;
  lock.Platforms = ctx.platforms;
  Resolver resolver(ctx);

  // A kept entry is one velk.yaml did not change since it was locked, with the same platforms.
  const bool samePlatforms = keep != nullptr && keep->Platforms == ctx.platforms;
  // With a different platform list nothing is kept, since old entries would lack assets for added
  // platforms or carry some for dropped ones.
  if (samePlatforms && keep->Provider && keep->Provider->Name == cfg.Provider) {
    lock.Provider = keep->Provider;
  } else if (!cfg.Provider.empty()) {
    auto e = resolver.entry(cfg.Provider, "", ctx.providerSeen);
    if (!e) return fail(wrap(cfg.Provider, e.error()));
    e->Constraint.clear();
    lock.Provider = std::move(*e);
  }

  // The map merges repeats that agree and yields the names in order, so lock.Tools comes out
  // sorted. A tool listed with ^2.40 and again with ^2.41 is refused before any tool is resolved.
  std::map<std::string, std::string> wanted;  // name -> constraint
  for (const auto& t : cfg.Tools) {
    auto [it, added] = wanted.emplace(t.Name, t.Version);
    if (!added && it->second != t.Version) {
      return fail(errorf("velk.yaml lists {} twice with different constraints", quote(t.Name)));
    }
  }
  for (const auto& [name, constraint] : wanted) {
    const Entry* old = samePlatforms ? keep->tool(name) : nullptr;
    // Constraints are compared as text, so even a rewording with the same meaning resolves the
    // tool again.
    if (old != nullptr && old->Constraint == constraint) {
      lock.Tools.push_back(*old);
      continue;
    }
    const auto seen = ctx.seen.find(name);
    auto e = resolver.entry(name, constraint, seen == ctx.seen.end() ? "" : seen->second);
    if (!e) return fail(wrap(name, e.error()));
    lock.Tools.push_back(std::move(*e));
  }
  return lock;
}

}  // namespace velk::lockfile
