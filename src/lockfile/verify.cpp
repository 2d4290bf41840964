/*
 * Compares a lock with velk.yaml, and with what the recipes and GitHub offer now. The first check
 * works from its arguments alone and returns readable differences. The second asks how each tool
 * would be installed today and yields a pin for the install, a problem, or neither. Problems are
 * collected instead of ending the work, so one bad entry does not hide the next.
 */
#include "lockfile/verify.h"

#include <set>
#include <variant>

#include <fmt/format.h>

#include "base/quote.h"
#include "base/strings.h"
#include "installer/release.h"
#include "lockfile/resolve.h"
#include "semver/semver.h"

namespace velk::lockfile {

namespace {

// A GitHub digest as 64 lower-case hex digits; empty when there is none of SHA-256.
std::string sha256Of(const installer::ReleaseAsset& asset) {
  const std::string_view d = trimSpace(asset.Digest);
  const std::size_t colon = d.find(':');
  if (colon == std::string_view::npos || !equalFoldAscii(d.substr(0, colon), "sha256")) return "";
  return toLowerAscii(d.substr(colon + 1));
}

class Planner {
 public:
  Planner(const installer::RecipeTable& recipes, const installer::HostInfo& host)
      : recipes_(recipes), host_(host), platform_(platformOf(host)) {}

  // The checks run from the recipe to the release to the single asset, each relying on the one
  // before. The first that fails adds one problem and returns, so an entry never gets both a
  // problem and a release pin.
  void add(const Entry& e, LockedPlan& plan) {
    const std::string who = quote(e.Name);
    auto method = installer::ResolvePM(e.Name, recipes_, host_);
    if (!method) return;  // the install reports it as it always does
    if (const auto* pm = std::get_if<installer::PackageManager>(&*method)) {
      // A version is pinned only when the lock's manager is also today's and can install it
      // exactly. An entry locked through npm on a machine that now uses pip gets no pin and no
      // problem here.
      if (e.Exact && e.Manager == pm->manager) plan.pins[e.Name].version = e.Version;
      return;
    }
    const auto* gh = std::get_if<installer::GithubAsset>(&*method);
    if (gh == nullptr) return;  // a vendor script installs what it installs; the final check judges it
    const Asset* a = e.assetFor(platform_);
    if (a == nullptr) {
      plan.problems.push_back(fmt::format("{}: velk.lock has no entry for {}", who, platform_));
      return;
    }
    // Checked before any fetch: a lock made for another repository or file name says nothing about
    // what the recipe would install now.
    if (a->Repo != gh->repo || a->Name != gh->assetName) {
      plan.problems.push_back(fmt::format("{}: the recipe now installs {} from {}, velk.lock has {} from {}", who,
                                          quote(gh->assetName), quote(gh->repo), quote(a->Name), quote(a->Repo)));
      return;
    }
    // A failed fetch becomes a problem of this tool, and the remaining tools are still checked.
    auto releases = releasesOf(a->Repo);
    if (!releases) {
      plan.problems.push_back(fmt::format("{}: {}", who, releases.error().message()));
      return;
    }
    const installer::GithubRelease* release = nullptr;
    for (const auto& r : **releases) {
      if (r.TagName == a->Tag) release = &r;
    }
    if (release == nullptr) {
      plan.problems.push_back(fmt::format("{}: release {} of {} is no longer listed", who, quote(a->Tag), a->Repo));
      return;
    }
    const installer::ReleaseAsset* now = installer::findAsset(*release, a->Name);
    if (now == nullptr) {
      plan.problems.push_back(fmt::format("{}: release {} no longer has the asset {}", who, quote(a->Tag), quote(a->Name)));
      return;
    }
    if (now->BrowserDownloadURL != a->URL) {
      plan.problems.push_back(fmt::format("{}: the asset {} is now served from {}, velk.lock has {}", who,
                                          quote(a->Name), quote(now->BrowserDownloadURL), quote(a->URL)));
      return;
    }
    // A release without a published digest is no problem, because the locked digest is put into
    // the pin below.
    if (const std::string published = sha256Of(*now); !published.empty() && published != a->Sha256) {
      plan.problems.push_back(fmt::format("{}: GitHub's digest of {} is now sha256:{}, velk.lock has sha256:{}", who,
                                          quote(a->Name), published, a->Sha256));
      return;
    }
    // Only the locked file, with the locked digest: the download is refused unless it hashes to it.
    installer::GithubRelease pinned;
    pinned.TagName = a->Tag;
    // The "sha256:" prefix gives the locked digits the form that GitHub's digests have,
    // ALGORITHM:HEX, which the digest readers here split at the colon.
    pinned.Assets.push_back({a->Name, a->URL, "sha256:" + a->Sha256});
    plan.pins[e.Name].release = std::move(pinned);
  }

 private:
  Result<const std::vector<installer::GithubRelease>*> releasesOf(const std::string& repo) {
    if (auto it = releases_.find(repo); it != releases_.end()) return &it->second;
    auto all = installer::fetchReleases(repo);
    if (!all) return fail(wrap(fmt::format("fetching releases for {}", repo), all.error()));
    // The pointer stays valid while later repositories are added, since std::map leaves its
    // elements in place.
    return &releases_.emplace(repo, std::move(*all)).first->second;
  }

  // Both references are borrowed: the recipe table and the host must outlive the Planner.
  const installer::RecipeTable& recipes_;
  const installer::HostInfo& host_;
  const std::string platform_;
  std::map<std::string, std::vector<installer::GithubRelease>> releases_;
};

}  // namespace

// Compares as versions when both texts parse; if either does not, as with "nightly", only
// identical text is equal.
bool sameVersion(std::string_view a, std::string_view b) {
  auto va = semver::ParseVersion(a);
  auto vb = semver::ParseVersion(b);
  if (va && vb) return semver::Compare(*va, *vb) == 0;
  return a == b;
}

// An empty result means that lock and velk.yaml agree. Otherwise there is one line per difference:
// the provider first, then the tools in velk.yaml's order, then those only the lock has.
std::vector<std::string> staleness(const config::Config& cfg, const Lock& lock) {
  std::vector<std::string> out;
  if (!lock.Provider) {
    out.push_back(fmt::format("provider {}: not in velk.lock", quote(cfg.Provider)));
  } else if (lock.Provider->Name != cfg.Provider) {
    out.push_back(fmt::format("provider {}: velk.lock was made for provider {}", quote(cfg.Provider),
                              quote(lock.Provider->Name)));
  }
  std::set<std::string> listed;
  for (const auto& t : cfg.Tools) {
    // A tool listed twice is examined once, against its first constraint.
    if (!listed.insert(t.Name).second) continue;
    const Entry* e = lock.tool(t.Name);
    if (e == nullptr) {
      out.push_back(fmt::format("{}: in velk.yaml but not in velk.lock", quote(t.Name)));
    } else if (e->Constraint != t.Version) {
      // The constraints are compared as text: ^2.40 against ^2.40.0 counts as a difference.
      out.push_back(fmt::format("{}: velk.yaml asks for {}, velk.lock was made for {}", quote(t.Name),
                                quote(t.Version), quote(e->Constraint)));
    } else if (!e->Version.empty() && !t.Version.empty()) {
      // Catches a version that does not fit although the constraint text matches, as after an edit
      // by hand. A constraint that cannot be checked counts as not satisfied.
      auto ok = semver::CheckConstraint(e->Version, t.Version);
      if (!ok || !*ok) {
        out.push_back(fmt::format("{}: locked version {} does not satisfy {}", quote(t.Name), e->Version,
                                  quote(t.Version)));
      }
    }
  }
  // The other direction: with gh and jq in velk.yaml and gh and fd in the lock, the loop above
  // reports jq and this one fd.
  for (const auto& e : lock.Tools) {
    if (!listed.contains(e.Name)) out.push_back(fmt::format("{}: in velk.lock but not in velk.yaml", quote(e.Name)));
  }
  return out;
}

LockedPlan planLocked(const Lock& lock, const std::vector<std::string>& tools, bool provider,
                      const installer::RecipeTable& recipes, const installer::HostInfo& host) {
  LockedPlan plan;
  // One Planner for the whole plan, so two tools from the same repository share one fetched
  // release list.
  Planner planner(recipes, host);
  if (provider && lock.Provider) planner.add(*lock.Provider, plan);
  for (const auto& name : tools) {
    // A name the lock does not have is passed over without a problem; reporting it is left to
    // staleness().
    if (const Entry* e = lock.tool(name)) planner.add(*e, plan);
  }
  return plan;
}

}  // namespace velk::lockfile
