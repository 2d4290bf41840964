#include "installer/installer.h"

#include <iostream>
#include <utility>
#include <variant>

#include "base/strings.h"
#include "installer/github.h"
#include "installer/path.h"
#include "installer/files.h"
#include "installer/placed.h"
#include "installer/store.h"
#include "state/paths.h"
#include "platform/file.h"
#include "platform/filename.h"
#include "platform/home.h"
#include "platform/lookpath.h"
#include "platform/process.h"

namespace velk::installer {
namespace fs = std::filesystem;

Installer::Installer(RecipeTable recipes, HostInfo host, std::ostream& out)
    : Installer(std::move(recipes), std::move(host), out, std::cerr) {}

Installer::Installer(RecipeTable recipes, HostInfo host, std::ostream& out, std::ostream& err)
    : recipes_(std::move(recipes)), host_(std::move(host)), out_(&out), err_(&err) {}

Result<void> Installer::Install(const std::string& tool) { return InstallWithOptions(tool, {}, {}); }

Result<void> Installer::InstallWithOptions(const std::string& tool, const fs::path& projectDir,
                                           const std::string& constraint) {
  lastMethod_.reset();
  std::set<std::string> inProgress;
  return installWithGuardAndVersion(tool, projectDir, constraint, inProgress);
}

Result<void> Installer::installWithGuardAndVersion(const std::string& tool, const fs::path& projectDir,
                                                   const std::string& constraint,
                                                   std::set<std::string>& inProgress) {
  // A path would make a package manager install a file of the project ("apt install ./x.deb")
  // and the check run it; names come from velk.yaml, a stranger's file until trusted.
  if (!platform::isProgramName(tool)) return fail(Error("a tool name is a program name, not a path"));
  // The set only grows within one call, so a prerequisite met twice on one chain is a cycle
  // even when the two paths to it are different.
  if (!inProgress.insert(tool).second) return fail(errorf("circular dependency: {}", tool));

  if (auto it = recipes_.find(tool); it != recipes_.end()) {
    for (const std::string& prerequisite : it->second.Requires) {
      if (pmAvailable(prerequisite)) continue;
      if (!recipes_.contains(prerequisite)) continue;  // nothing we could do; the tool may cope
      *out_ << fmt::format("  Prerequisite {} not found, installing...\n", safeText(prerequisite));
      if (auto ok = installWithGuardAndVersion(prerequisite, projectDir, {}, inProgress); !ok) {
        return fail(wrap(fmt::format("installing prerequisite {}", prerequisite), ok.error()));
      }
    }
  }

  auto method = ResolvePM(tool, recipes_, host_);
  if (!method) return fail(method.error());
  if (auto pin = pins_.find(tool); pin != pins_.end()) method = pinned(std::move(*method), pin->second);
  preferUserPrefix(*method);
  lastMethod_ = *method;
  const std::string via = methodName(*method);
  const auto* github = std::get_if<GithubAsset>(&*method);

  fs::path target = projectDir;
  if (!target.empty() && github == nullptr) {
    *out_ << fmt::format("  Warning: cannot isolate {} ({} installs system-wide), installing globally\n",
                         safeText(tool), safeText(via));
    target.clear();
  }

  *out_ << fmt::format("  Installing {} via {}...\n", safeText(tool), safeText(via));

  if (github != nullptr) {
    out_->flush();
    return installGithub(tool, *github, target, constraint);
  }

  if (auto ok = runProgram(tool, *method); !ok) return ok;
  *out_ << fmt::format("  OK  {} installed\n", safeText(tool));
  out_->flush();
  const auto* pm = std::get_if<PackageManager>(&*method);
  if (pm != nullptr && !pm->userPrefix.empty()) registerBin(fs::path(pm->userPrefix) / "bin", tool);
  const auto* script = std::get_if<ShellScript>(&*method);
  const std::string installs = pm != nullptr ? pm->installs : script != nullptr ? script->installs : "";
  if (!installs.empty() && installs != tool) linkProgram(tool, installs);
  return {};
}

// The package installed the tool's program under another name (Debian's fdfind for fd): the
// tool's own name is made to work as the distribution advises, by a link in ~/.local/bin. A
// program of the tool's name that is already there, or on PATH, is left alone.
void Installer::linkProgram(const std::string& tool, const std::string& program) {
  if (platform::lookPathIn(tool, std::nullopt)) return;
  const auto target = platform::lookPathIn(program, std::nullopt);
  if (!target) return;  // the final check says where the tool is not
  auto home = platform::homeDir();
  if (!home) return;
  const fs::path bin = state::userBinDir(*home);
  const fs::path link = bin / tool;
  std::error_code ec;
  fs::create_directories(bin, ec);
  if (fs::is_symlink(link, ec) && fs::read_symlink(link, ec) == fs::path(*target)) return;
  if (fs::exists(fs::symlink_status(link, ec))) {
    *err_ << fmt::format("  Warning: {} is installed as {}; {} already exists, so it is not linked there\n",
                         safeText(tool), safeText(*target), safeText(platform::pathText(link)))
          << std::flush;
    return;
  }
  fs::create_symlink(*target, link, ec);
  if (ec) {
    *err_ << fmt::format("  Warning: {} is installed as {}; linking {} to it failed: {}\n", safeText(tool),
                         safeText(*target), safeText(platform::pathText(link)), safeText(ec.message()))
          << std::flush;
    return;
  }
  *out_ << fmt::format("  Linked {} to {}\n", safeText(platform::pathText(link)), safeText(*target)) << std::flush;
  registerBin(bin, tool);
}

// Puts a directory velk installed into on the user's PATH for later shells, with the same notes
// as a release asset installed there.
void Installer::registerBin(const fs::path& bin, const std::string& programName) {
  const std::string binText = platform::pathText(bin);
  auto registered = ensureInPath(bin);
  if (!registered) {
    *err_ << fmt::format("  Warning: could not add {} to PATH: {}\n", safeText(binText),
                         safeText(registered.error().message()))
          << fmt::format("  Add it manually to use {} from any terminal.\n", safeText(programName)) << std::flush;
    return;
  }
  if (*registered) {
    *err_ << fmt::format("  Note: {} is not on this shell's PATH; {} now adds it for new shells.\n",
                         safeText(binText), safeText((*registered)->addedBy))
          << fmt::format("  To use it in this shell, run: {}\n", safeText((*registered)->shellCommand))
          << std::flush;
  }
}

Result<void> Installer::runProgram(const std::string& tool, const InstallMethod& method) {
  std::vector<std::string> argv;
  if (const auto* script = std::get_if<ShellScript>(&method)) {
    // The recipe's text is a shell command line ("url | sh"): bash runs all of it, pipes
    // included. Such texts come only from recipe files, never from the project file. With
    // pipefail a failing download fails the line: otherwise the status would be the last
    // command's, and "sh" reading an empty script succeeds.
    argv = {"bash", "-o", "pipefail", "-c", script->commandLine};
  } else if (const auto* pm = std::get_if<PackageManager>(&method)) {
    argv = commandLine(*pm, host_);
    if (argv.front() == "sudo") *out_ << fmt::format("  (using sudo for {})\n", safeText(pm->manager));
    if (!pm->userPrefix.empty()) {
      *out_ << fmt::format("  (npm's global prefix is not writable: installing under {})\n", safeText(pm->userPrefix));
    }
  }
  out_->flush();

  const auto failed = [&](const Error& cause) {
    return fail(wrap(fmt::format("installing {} via {}", tool, methodName(method)), cause));
  };
  auto program = platform::lookPathIn(argv[0], std::nullopt);
  if (!program) return failed(program.error());
  argv[0] = *program;

  platform::RunOptions options;
  options.argv = std::move(argv);
  // The manager talks to the user directly: its output, and prompts such as sudo's password.
  auto result = platform::runAttached(std::move(options));
  if (!result) return failed(result.error());
  if (!result->success()) return failed(Error(platform::describeExit(*result)));
  return {};
}

Result<void> Installer::installGithub(const std::string& tool, const GithubAsset& method,
                                      const fs::path& projectDir, const std::string& constraint) {
  if (!method.complete) {
    return fail(errorf("invalid github recipe for {}: expected 'owner/repo asset binary'", tool));
  }
  if (auto r = checkBinaryName(method.binaryName); !r) return r;

  // The version is the release the constraint picks, "latest" without one.
  std::string version = "latest";
  std::optional<GithubRelease> release;
  if (auto pin = pins_.find(tool); pin != pins_.end() && pin->second.release) {
    release = pin->second.release;
    version = std::string(tagVersion(release->TagName));
  } else if (!constraint.empty() || age_.on()) {
    auto chosen = fetchReleaseAged(tool, method.repo, constraint, age_, *out_);
    if (!chosen) {
      return fail(wrap(fmt::format("resolving version for {} with constraint {}", method.binaryName, constraint),
                       chosen.error()));
    }
    if (!constraint.empty()) version = std::string(tagVersion(chosen->TagName));
    release = std::move(*chosen);
  }
  if (projectDir.empty()) return installGlobally(method, release, programFileName(programName(method.binaryName)));
  return installIntoStore(method, release, projectDir, version);
}

// ~/.local/bin, put on the user's PATH for later shells; when this shell's PATH lacks it, the
// user is told where it is now added and how to add it here.
Result<void> Installer::installGlobally(const GithubAsset& method, const std::optional<GithubRelease>& release,
                                        const std::string& fileName) {
  auto home = platform::homeDir();
  if (!home) return fail(wrap("getting bin dir", wrap("getting home dir", home.error())));
  const fs::path bin = state::userBinDir(*home);
  if (auto r = installReleaseAsset(method, release, bin, fileName, *out_); !r) return r;
  *out_ << fmt::format("  OK  {} installed to {}\n", safeText(method.binaryName), safeText(platform::pathText(bin)))
        << std::flush;
  registerBin(bin, method.binaryName);
  return {};
}

// P/.velk/store/NAME/VERSION/bin behind the shim P/.velk/shims/NAME. A version already in the
// store is not downloaded again, but its shim is written all the same, so that the shim always
// runs the version last chosen.
Result<void> Installer::installIntoStore(const GithubAsset& method, const std::optional<GithubRelease>& release,
                                         const fs::path& projectDir, const std::string& version) {
  const std::string name = programName(method.binaryName);
  const Store store(projectDir);
  if (auto r = store.checkWritable(name, version); !r) return r;
  const fs::path program = store.BinDir(name, version) / pathFromText(programFileName(name));
  const fs::path programRel = program.lexically_relative(projectDir);
  // A program in the store that velk did not place (a committed one, say) is never taken as
  // installed: it is replaced by the download, unrun.
  const bool placed = store.IsInstalled(name, version) && isPlaced(projectDir, programRel);
  if (placed) {
    // The download is skipped, the shim is not: it may point at another stored version (the
    // constraint changed since) or be gone, and the tool must be the one the constraint picks.
    *out_ << fmt::format("  {} {} already installed in .velk/store/, skipping\n", safeText(name), safeText(version))
          << std::flush;
  } else {
    const fs::path bin = store.BinDir(name, version);
    if (auto r = installReleaseAsset(method, release, bin, programFileName(name), *out_); !r) return r;
    *out_ << fmt::format("  OK  {} installed to {}\n", safeText(method.binaryName),
                         safeText(platform::pathText(bin)))
          << std::flush;
  }
  if (auto r = CreateShim(projectDir, name, version); !r) {
    return fail(wrap(fmt::format("creating shim for {}", name), r.error()));
  }
  const fs::path shimRel = (ShimDir(projectDir) / pathFromText(shimFileName(name))).lexically_relative(projectDir);
  if (auto r = recordPlaced(projectDir, {programRel, shimRel}); !r) return r;
  if (auto r = ensureShimDir(projectDir); !r) return fail(wrap("ensuring shim dir", r.error()));
  return {};
}

Result<void> Installer::ensureShimDir(const fs::path& projectDir) {
  return EnsureShimDir(projectDir, *err_, warnedGitignores_);
}

}  // namespace velk::installer
