#pragma once
// The cooling-off period: a GitHub release younger than the user's min_release_age is passed
// over when a version is chosen, so that a release pulled or fixed within its first hours never
// reaches the machine. A constraint that names the release's exact version still takes it: the
// user asked for that one.

#include <chrono>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "installer/release.h"

namespace velk::installer {

struct ReleaseAge {
  std::chrono::seconds min{0};  // zero: off, every release may be chosen
  std::string setting;          // the setting as written, for messages ("24h")
  std::chrono::system_clock::time_point now = std::chrono::system_clock::now();

  bool on() const { return min.count() > 0; }
};

// A release that the constraint would have taken but was too young (or of unknown age).
struct SkippedRelease {
  std::string tag;
  std::optional<std::chrono::seconds> age;  // none: GitHub gave no usable publication time
};

struct ReleaseChoice {
  std::optional<GithubRelease> release;
  std::vector<SkippedRelease> skipped;  // newer than the one chosen, in the API's order
};

// The first release in the API's order that is neither a draft nor a pre-release, satisfies the
// constraint (empty: any) and is old enough.
ReleaseChoice chooseReleaseAged(const std::vector<GithubRelease>& releases, std::string_view constraint,
                                const ReleaseAge& age);

// True when the constraint is the tag's version spelt out ("2.41.0", "=2.41.0", "v2.41.0").
bool namesExactly(std::string_view constraint, std::string_view tag);

// "2024-01-02T03:04:05Z" (fractions of a second and numeric offsets accepted).
std::optional<std::chrono::system_clock::time_point> parseTimestamp(std::string_view text);

// "  Skipped TOOL TAG: released 3h ago, younger than min_release_age 24h\n"
// ("of unknown age" when GitHub gave no time).
std::string skippedLine(std::string_view tool, const SkippedRelease& skipped, const ReleaseAge& age);

// Lists the repository's releases and chooses with chooseReleaseAged, printing a skipped line
// for every release passed over. Errors: "fetching releases for REPO: CAUSE", "no release found
// satisfying constraint CONSTRAINT" (with " older than min_release_age AGE" when the period
// ruled out every candidate).
Result<GithubRelease> fetchReleaseAged(std::string_view tool, std::string_view repo, std::string_view constraint,
                                       const ReleaseAge& age, std::ostream& out);

}  // namespace velk::installer
