#pragma once
// Version numbers as tools print them, and the constraint language of velk.yaml
// (">=2.0.0", "^1.4", "1.2 - 1.4", "1.x || >=3", ...).

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace velk::semver {

// The first three-part version in `text` ("git version 2.43.0.windows.1" gives "2.43.0"), without
// a leading "v" or anything after the third part. Fails with "no semver version found in output".
Result<std::string> ExtractVersion(std::string_view text);

// The version of the program named `names` (the tool's name and the names its program may carry)
// in its answer, read as real programs print it, in this order of preference:
//   1. a three-part version next to one of the names ("Elixir 1.14.0" after "[erts-13.1.5]");
//   2. a two-part version next to one of the names ("GNU Make 4.3", "jq-1.6", "tmux 3.3a" → 3.3,
//      "This is Zip 3.0" before the compiler's "gcc 12.2.0");
//   3. the first three-part version anywhere (ExtractVersion);
//   4. the first two-part version that stands as a word of its own ("version 4.3").
// "Next to" means the name as a word of its own (letter case ignored), then on the same line at
// most 24 characters without digits ("git version 2.39.5", "go version go1.19.8"). Fails with
// "no semver version found in output".
Result<std::string> ExtractToolVersion(std::string_view text, const std::vector<std::string>& names);

// Whether `version` satisfies `constraint`. An empty constraint is satisfied by anything, even an
// empty version. Fails with "invalid version \"TEXT\": ..." or "invalid constraint \"TEXT\": ...".
Result<bool> CheckConstraint(std::string_view version, std::string_view constraint);

struct Version {
  std::uint64_t major = 0, minor = 0, patch = 0;
  std::vector<std::string> prerelease;  // dot-separated identifiers after "-"
  std::string build;                    // after "+"; never compared
};

// "v1.2.3-rc.1+build", "1.2", "1": one to three parts, missing ones count as 0.
Result<Version> ParseVersion(std::string_view text);

// Precedence as Semantic Versioning orders releases: <0, 0 or >0.
int Compare(const Version& a, const Version& b);

// A parsed constraint; parse once and check many versions (release selection does).
class Constraint {
 public:
  bool Check(const Version& v) const;

  enum class Op { Eq, Ne, Gt, Ge, Lt, Le, Tilde, Caret };
  // How much of the term's pattern was given as digits.
  enum class Given { All, NoPatch, NoMinor, NoMajor };
  struct Term {
    Op op = Op::Eq;
    Given given = Given::All;
    Version v;  // missing and wildcard parts are 0
  };
  using Group = std::vector<Term>;

 private:
  friend Result<Constraint> ParseConstraint(std::string_view text);
  std::vector<Group> groups_;
};

Result<Constraint> ParseConstraint(std::string_view text);

}  // namespace velk::semver
