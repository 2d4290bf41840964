#pragma once
// Making a lock: every tool of velk.yaml and the provider resolved to one version, without
// installing anything. A tool whose recipe names a GitHub release asset for a platform gets
// that platform's asset of the chosen release with its SHA-256 (GitHub's digest where the API
// gives one, else the asset downloaded once and hashed); a tool that installs here through a
// package manager gets the manager, the package and the version (exact for npm, pip and pipx).

#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "base/error.h"
#include "config/config.h"
#include "installer/pm.h"
#include "installer/recipes.h"
#include "installer/release_age.h"
#include "lockfile/lockfile.h"

namespace velk::lockfile {

// The platforms a new lock covers when none are asked for.
const std::vector<std::string>& defaultPlatforms();

// "linux-amd64,darwin-arm64" as a sorted list without repeats.
// Error: "invalid platform \"TEXT\" (expected OS-ARCH, e.g. linux-amd64)".
Result<std::vector<std::string>> parsePlatforms(std::string_view list);

// This machine's platform name ("linux-amd64").
std::string platformOf(const installer::HostInfo& host);

struct Context {
  const installer::RecipeTable* recipes = nullptr;
  installer::HostInfo host;
  std::vector<std::string> platforms;  // sorted
  installer::ReleaseAge age;
  // The versions seen installed on this machine, by tool name and for the provider: a package
  // that is installed at a version the constraint accepts is locked at that version.
  std::map<std::string, std::string> seen;
  std::string providerSeen;
  std::ostream* out = nullptr;  // notes: releases skipped for their age, assets a release lacks
};

// The whole lock for `cfg`. Entries of `keep` whose constraint (and, for the provider, name)
// still matches velk.yaml are taken over as they are, and only the others are resolved: what a
// lock records changes only where velk.yaml did. Errors: "TOOL: CAUSE" for the first tool that
// could not be resolved; "velk.yaml lists \"TOOL\" twice with different constraints".
Result<Lock> resolve(const config::Config& cfg, const Context& ctx, const Lock* keep = nullptr);

}  // namespace velk::lockfile
