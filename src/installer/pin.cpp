/*
 * Puts a locked version into the package argument of an install command; a manager without an
 * exact-version form keeps its argument as it is.
 */
#include "installer/pin.h"

#include <variant>

namespace velk::installer {

bool installsExactVersion(std::string_view manager) {
  return manager == "npm" || manager == "pip" || manager == "pipx";
}

std::string exactPackage(std::string_view manager, std::string_view package, std::string_view version) {
  std::string out(package);
  if (version.empty()) return out;
  if (manager == "npm") return out + "@" + std::string(version);
  if (manager == "pip" || manager == "pipx") return out + "==" + std::string(version);
  return out;
}

InstallMethod pinned(InstallMethod method, const Pin& pin) {
  // Release assets and scripts pass through unchanged, as does an empty version; checking `args`
  // keeps back() off an empty vector.
  if (auto* pm = std::get_if<PackageManager>(&method); pm && !pin.version.empty() && !pm->args.empty()) {
    // The package is the last argument of every manager's vector.
    pm->args.back() = exactPackage(pm->manager, pm->args.back(), pin.version);
  }
  return method;
}

}  // namespace velk::installer
