#include "installer/pm.h"

#include <algorithm>
#include <map>
#include <variant>

#include "base/quote.h"
#include "base/strings.h"
#include "platform/env.h"
#include "platform/file.h"
#include "platform/lookpath.h"
#include "platform/process.h"
#include "platform/system.h"
#include "state/paths.h"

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

std::vector<std::string> otherProgramNames(const std::string& tool, const Recipe& recipe, const HostInfo& host) {
  std::vector<std::string> names;
  for (const PMEntry& entry : methodsFor(recipe, host.os)) {
    if (entry.program.empty() || entry.program == tool) continue;
    if (std::find(names.begin(), names.end(), entry.program) == names.end()) names.push_back(entry.program);
  }
  return names;
}

bool pmAvailable(std::string_view name) {
  return !name.empty() && platform::lookPathIn(name, std::nullopt).has_value();
}

namespace {

// A short read-only question to a package manager: its standard output, or nullopt when it
// cannot be asked. The C locale keeps the answer's words English.
std::optional<std::string> ask(std::string_view program, std::vector<std::string> args) {
  auto path = platform::lookPathIn(program, std::nullopt);
  if (!path) return std::nullopt;
  platform::RunOptions o;
  o.argv = {*path};
  o.argv.insert(o.argv.end(), args.begin(), args.end());
  o.env = platform::setEnvVar(platform::currentEnvironment(), "LC_ALL", "C");
  o.in = platform::Stream::Null;
  o.err = platform::Stream::Null;
  o.timeout = std::chrono::seconds(60);
  o.ownProcessGroup = true;
  auto r = platform::run(o);
  if (!r || !r->success()) return std::nullopt;
  return std::move(r->out);
}

}  // namespace

bool aptKnows(std::string_view package) {
  // "apt-cache policy P" prints nothing for a name apt has never heard of, and
  // "Candidate: (none)" for one it cannot install (a virtual package, a dropped one).
  const auto out = ask("apt-cache", {"policy", std::string(package)});
  if (!out) return true;  // no answer: apt-get decides
  const auto at = out->find("Candidate:");
  if (at == std::string::npos) return false;
  const auto end = out->find('\n', at);
  const std::string candidate(trimSpace(out->substr(at + 10, end == std::string::npos ? end : end - at - 10)));
  return !candidate.empty() && candidate != "(none)";
}

std::vector<std::string> aptPackagePrograms(std::string_view package) {
  std::vector<std::string> programs;
  const auto out = ask("dpkg", {"-L", std::string(package)});
  if (!out) return programs;
  for (const auto& line : split(*out, "\n")) {
    const std::filesystem::path file(line);
    const auto dir = file.parent_path().filename();
    std::error_code ec;
    if ((dir == "bin" || dir == "sbin") && std::filesystem::is_regular_file(file, ec)) programs.push_back(line);
  }
  return programs;
}

std::optional<std::filesystem::path> npmPrefixNotWritable() {
  const auto out = ask("npm", {"prefix", "-g"});
  if (!out) return std::nullopt;
  const std::filesystem::path prefix{std::string(trimSpace(*out))};
  if (prefix.empty() || !prefix.is_absolute()) return std::nullopt;
#ifdef _WIN32
  const std::filesystem::path modules = prefix / "node_modules";
#else
  const std::filesystem::path modules = prefix / "lib" / "node_modules";
#endif
  // npm creates a prefix that does not exist yet: what counts then is the nearest directory
  // that does.
  std::error_code ec;
  std::filesystem::path dir = modules;
  while (!std::filesystem::is_directory(dir, ec) && dir.has_relative_path()) dir = dir.parent_path();
  if (platform::canWriteIn(dir)) return std::nullopt;
  return prefix;
}

namespace {

// The program a manager word starts.
std::string executableOf(std::string_view manager) { return manager == "apt" ? "apt-get" : std::string(manager); }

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
  // apt-get, not apt: apt warns that its command line is not a stable interface for scripts.
  // Another install holding the package manager's lock is waited for, not failed on.
  if (manager == "apt") {
    return {"-o", fmt::format("DPkg::Lock::Timeout={}", kAptLockTimeoutSeconds), "install", "-y", p};
  }
  if (manager == "choco" || manager == "dnf") return {"install", "-y", p};
  if (manager == "npm") return {"install", "-g", p};
  // pip installs for the user only: never into the system's Python, which a distribution may
  // manage itself (Debian refuses it outright).
  if (manager == "pip") return {"install", "--user", p};
  // scoop, brew, pipx and any other program: "<manager> install <package>".
  return {"install", p};
}

// The recipe's pair as the kind of method it names. Only here are the words read.
InstallMethod methodOf(const std::string& manager, const std::string& package, const std::string& installs) {
  if (manager == "github") {
    auto parts = fields(package);
    if (parts.size() != 3) return GithubAsset{package, "", "", false};
    return GithubAsset{parts[0], parts[1], parts[2]};
  }
  if (manager == "curl") return ShellScript{"curl -fsSL " + package, installs};
  // pipx keeps each Python program in an environment of its own: preferred to pip when present.
  if (manager == "pip" && pmAvailable("pipx")) return PackageManager{"pipx", managerArgs("pipx", package), "pipx", installs, {}};
  return PackageManager{manager, managerArgs(manager, package), executableOf(manager), installs, {}};
}

}  // namespace

bool needsRoot(std::string_view manager) { return manager == "apt" || manager == "dnf"; }

std::vector<std::string> commandLine(const PackageManager& pm, const HostInfo& host) {
  std::vector<std::string> argv;
  if (needsRoot(pm.manager) && !host.root) argv.push_back("sudo");
  argv.push_back(pm.executable);
  argv.insert(argv.end(), pm.args.begin(), pm.args.end());
  return argv;
}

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
  std::vector<std::string> unknown;  // "apt has no package eza"
  for (const PMEntry& entry : methodsFor(recipe, host.os)) {
    for (const auto& [manager, package] : entry) {
      InstallMethod method = methodOf(manager, resolveTemplates(package, recipe.ArchMap, host), entry.program);
      // A release asset needs no program of ours; every other method needs its manager.
      if (auto* pm = std::get_if<PackageManager>(&method)) {
        if (!pmAvailable(pm->executable)) continue;
        // A package this system's apt does not carry is no method here: the next one is tried,
        // and with none left the tool fails before anything is run.
        if (pm->manager == "apt" && !aptKnows(pm->args.back())) {
          unknown.push_back(fmt::format("apt has no package {}", pm->args.back()));
          continue;
        }
      }
      return method;
    }
  }
  if (!unknown.empty()) {
    return fail(errorf("no available package manager found for {} on {} ({})", quote(tool), host.os,
                       join(unknown, "; ")));
  }
  return fail(errorf("no available package manager found for {} on {}", quote(tool), host.os));
}

void preferUserPrefix(InstallMethod& method) {
  auto* pm = std::get_if<PackageManager>(&method);
  if (pm == nullptr || pm->manager != "npm" || !pm->userPrefix.empty() || !npmPrefixNotWritable()) return;
  if (auto prefix = state::userPrefix()) {
    pm->userPrefix = platform::pathText(*prefix);
    pm->args.insert(pm->args.end() - 1, {"--prefix", pm->userPrefix});
  }
}

std::optional<GithubAsset> githubMethod(const std::string& tool, const RecipeTable& recipes, const HostInfo& host) {
  const auto it = recipes.find(tool);
  if (it == recipes.end()) return std::nullopt;
  for (const PMEntry& entry : methodsFor(it->second, host.os)) {
    for (const auto& [manager, package] : entry) {
      if (manager != "github") continue;
      auto method = methodOf(manager, resolveTemplates(package, it->second.ArchMap, host), entry.program);
      return std::get<GithubAsset>(method);
    }
  }
  return std::nullopt;
}

}  // namespace velk::installer
