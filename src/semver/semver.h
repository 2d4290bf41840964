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
