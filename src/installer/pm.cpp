#include "installer/pm.h"

#include <map>
#include <variant>

#include "base/quote.h"
#include "base/strings.h"
#include "platform/system.h"
#include "platform/lookpath.h"

namespace velk::installer {

HostInfo HostInfo::current() {
  return HostInfo{platform::osName(), platform::archName(), platform::runningAsRoot()};
}

namespace {

// The recipe's list for the host's system (`windows`, `macos` or `linux`); empty for others.
const std::vector<PMEntry>& methodsFor(const Recipe& recipe, std::string_view os) {
  static const std::vector<PMEntry> kNone;
  if (os == "windows") return recipe.Windows;
  if (os == "darwin") return recipe.MacOS;
  if (os == "linux") return recipe.Linux;
  return kNone;
}

}  // namespace

bool pmAvailable(std::string_view name) {
  return !name.empty() && platform::lookPathIn(name, std::nullopt).has_value();
}

namespace {

// Replaces ${GOOS}, ${OS}, ${GOARCH} and ${ARCH} in one left-to-right pass; replacements are
// not scanned again and other ${...} texts stay as they are.
std::string resolveTemplates(std::string_view text, const std::map<std::string, std::string>& archMap,
                             const HostInfo& host) {
  std::string arch = host.arch;
  if (auto it = archMap.find(host.arch); it != archMap.end()) arch = it->second;
  const std::pair<std::string_view, const std::string*> vars[] = {
      {"${GOARCH}", &host.arch}, {"${GOOS}", &host.os}, {"${OS}", &host.os}, {"${ARCH}", &arch}};

  std::string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    bool replaced = false;
    if (text.compare(i, 2, "${") == 0) {
      for (const auto& [name, value] : vars) {
        if (text.compare(i, name.size(), name) == 0) {
          out += *value;
          i += name.size();
          replaced = true;
          break;
        }
      }
    }
    if (!replaced) out += text[i++];
  }
  return out;
}

// The arguments that follow a package manager's program name.
std::vector<std::string> managerArgs(std::string_view manager, std::string_view package) {
  const std::string p(package);
  if (manager == "winget") {
    return {"install", "--accept-source-agreements", "--accept-package-agreements", p};
  }
  if (manager == "choco" || manager == "apt" || manager == "dnf") return {"install", "-y", p};
  if (manager == "npm") return {"install", "-g", p};
  // scoop, brew, pip, pipx and any other program: "<manager> install <package>".
  return {"install", p};
}

// The recipe's pair as the kind of method it names. Only here are the words read.
InstallMethod methodOf(const std::string& manager, const std::string& package) {
  if (manager == "github") {
    auto parts = fields(package);
    if (parts.size() != 3) return GithubAsset{package, "", "", false};
    return GithubAsset{parts[0], parts[1], parts[2]};
  }
  if (manager == "curl") return ShellScript{"curl -fsSL " + package};
  return PackageManager{manager, managerArgs(manager, package)};
}

}  // namespace

bool needsRoot(std::string_view manager) { return manager == "apt" || manager == "dnf"; }

std::string methodName(const InstallMethod& method) {
  struct Name {
    std::string operator()(const PackageManager& m) const { return m.manager; }
    std::string operator()(const ShellScript&) const { return "curl"; }
    std::string operator()(const GithubAsset&) const { return "github"; }
  };
  return std::visit(Name{}, method);
}

Result<InstallMethod> ResolvePM(const std::string& tool, const RecipeTable& recipes, const HostInfo& host) {
  const auto it = recipes.find(tool);
  if (it == recipes.end() || methodsFor(it->second, host.os).empty()) {
    return fail(errorf("no recipe for {} on {}", quote(tool), host.os));
  }
  const Recipe& recipe = it->second;
  for (const PMEntry& entry : methodsFor(recipe, host.os)) {
    for (const auto& [manager, package] : entry) {
      InstallMethod method = methodOf(manager, resolveTemplates(package, recipe.ArchMap, host));
      // A release asset needs no program of ours; every other method needs its manager.
      if (!std::holds_alternative<GithubAsset>(method) && !pmAvailable(manager)) continue;
      return method;
    }
  }
  return fail(errorf("no available package manager found for {} on {}", quote(tool), host.os));
}

std::optional<GithubAsset> githubMethod(const std::string& tool, const RecipeTable& recipes, const HostInfo& host) {
  const auto it = recipes.find(tool);
  if (it == recipes.end()) return std::nullopt;
  for (const PMEntry& entry : methodsFor(it->second, host.os)) {
    for (const auto& [manager, package] : entry) {
      if (manager != "github") continue;
      auto method = methodOf(manager, resolveTemplates(package, it->second.ArchMap, host));
      return std::get<GithubAsset>(method);
    }
  }
  return std::nullopt;
}

}  // namespace velk::installer
