#include "installer/pm.h"

#include "base/quote.h"
#include "base/strings.h"
#include "platform/home.h"
#include "platform/lookpath.h"

namespace velk::installer {

HostInfo HostInfo::current() {
  return HostInfo{platform::osName(), platform::archName(), platform::runningAsRoot()};
}

const std::vector<PMEntry>& methodsFor(const Recipe& recipe, std::string_view os) {
  static const std::vector<PMEntry> kNone;
  if (os == "windows") return recipe.Windows;
  if (os == "darwin") return recipe.MacOS;
  if (os == "linux") return recipe.Linux;
  return kNone;
}

bool pmAvailable(std::string_view name) {
  return !name.empty() && platform::lookPathIn(name, std::nullopt).has_value();
}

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

std::string resolveTemplates(std::string_view text, const std::map<std::string, std::string>& archMap) {
  return resolveTemplates(text, archMap, HostInfo::current());
}

std::vector<std::string> buildInstallArgs(std::string_view manager, std::string_view package) {
  const std::string p(package);
  if (manager == "winget") {
    return {"install", "--accept-source-agreements", "--accept-package-agreements", p};
  }
  if (manager == "choco" || manager == "apt" || manager == "dnf") return {"install", "-y", p};
  if (manager == "npm") return {"install", "-g", p};
  if (manager == "curl") return {"-fsSL", p};
  if (manager == "github") {
    auto parts = fields(package);
    if (parts.size() == 3) return parts;
    return {p};
  }
  // scoop, brew, pip, pipx and any other program: "<manager> install <package>".
  return {"install", p};
}

bool needsRoot(std::string_view manager) { return manager == "apt" || manager == "dnf"; }

Result<PMChoice> ResolvePM(const std::string& tool, const RecipeTable& recipes, const HostInfo& host) {
  const auto it = recipes.find(tool);
  if (it == recipes.end() || methodsFor(it->second, host.os).empty()) {
    return fail(errorf("no recipe for {} on {}", quote(tool), host.os));
  }
  const Recipe& recipe = it->second;
  for (const PMEntry& entry : methodsFor(recipe, host.os)) {
    for (const auto& [manager, package] : entry) {
      // A release asset needs no program of ours; every other method needs its manager.
      if (manager != "github" && !pmAvailable(manager)) continue;
      const std::string resolved = resolveTemplates(package, recipe.ArchMap, host);
      return PMChoice{manager, buildInstallArgs(manager, resolved)};
    }
  }
  return fail(errorf("no available package manager found for {} on {}", quote(tool), host.os));
}

Result<PMChoice> ResolvePM(const std::string& tool, const RecipeTable& recipes) {
  return ResolvePM(tool, recipes, HostInfo::current());
}

}  // namespace velk::installer
