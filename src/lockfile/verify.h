#pragma once
// Whether a lock still fits velk.yaml and this machine, and what an install that must follow the
// lock exactly (`velk install --locked`) is to install: every mismatch is found before anything
// is installed, so that a locked install either follows the lock or changes nothing.

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "config/config.h"
#include "installer/pin.h"
#include "installer/pm.h"
#include "installer/recipes.h"
#include "lockfile/lockfile.h"

namespace velk::lockfile {

// Where the lock no longer says what velk.yaml asks for, one text per mismatch in file order:
// another provider, a tool in one file and not the other, a changed constraint, a locked
// version the constraint refuses. Empty: the lock is current.
std::vector<std::string> staleness(const config::Config& cfg, const Lock& lock);

// Whether two version texts name the same version ("2.40.1" and "v2.40.1" do).
bool sameVersion(std::string_view a, std::string_view b);

// What a locked install of `tools` (and the provider when `provider` is set) on `host` installs:
// the pins, or the problems that forbid it, each naming the tool. GitHub assets are checked
// against the release as GitHub lists it now: the tag, the asset and its address must be the
// locked ones, and a digest GitHub publishes must be the locked sha256.
struct LockedPlan {
  std::map<std::string, installer::Pin> pins;
  std::vector<std::string> problems;
};
LockedPlan planLocked(const Lock& lock, const std::vector<std::string>& tools, bool provider,
                      const installer::RecipeTable& recipes, const installer::HostInfo& host);

}  // namespace velk::lockfile
