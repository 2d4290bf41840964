#pragma once
// What a lock file fixes for one tool's install: the exact GitHub release asset with its
// SHA-256, or the exact version a package manager is to install. The installer applies a pin
// instead of choosing by constraint.

#include <optional>
#include <string>
#include <string_view>

#include "installer/pm.h"
#include "installer/release.h"

namespace velk::installer {

struct Pin {
  // The locked release holding only the locked asset, its Digest "sha256:HEX" from the lock:
  // the download is refused unless its bytes hash to exactly that.
  std::optional<GithubRelease> release;
  // The exact version for a package manager that can install one (see exactPackage); empty: none.
  std::string version;
};

// Whether the manager installs an exact version when asked: npm, pip and pipx.
bool installsExactVersion(std::string_view manager);

// The package argument that asks `manager` for exactly `version` ("pkg@1.2.3" for npm,
// "pkg==1.2.3" for pip and pipx); the package as it is for other managers.
std::string exactPackage(std::string_view manager, std::string_view package, std::string_view version);

// The method with the pin's exact version put into a package manager's package argument.
InstallMethod pinned(InstallMethod method, const Pin& pin);

}  // namespace velk::installer
