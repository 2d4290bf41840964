#include "installer/installer.h"

#include <iostream>
#include <utility>

#include "base/strings.h"
#include "installer/store.h"
#include "platform/lookpath.h"
#include "platform/process.h"

namespace velk::installer {
namespace fs = std::filesystem;

Installer::Installer(RecipeTable recipes) : Installer(std::move(recipes), HostInfo::current(), std::cout) {}

Installer::Installer(RecipeTable recipes, HostInfo host, std::ostream& out)
    : recipes_(std::move(recipes)), host_(std::move(host)), out_(&out) {}

Installer New(RecipeTable recipes) { return Installer(std::move(recipes)); }

Result<void> Installer::Install(const std::string& tool) { return InstallWithOptions(tool, {}, {}); }

Result<void> Installer::InstallWithOptions(const std::string& tool, const fs::path& projectDir,
                                           const std::string& constraint) {
  std::set<std::string> inProgress;
  return installWithGuardAndVersion(tool, projectDir, constraint, inProgress);
}

Result<void> Installer::installWithGuardAndVersion(const std::string& tool, const fs::path& projectDir,
                                                   const std::string& constraint,
                                                   std::set<std::string>& inProgress) {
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

  auto choice = ResolvePM(tool, recipes_, host_);
  if (!choice) return fail(choice.error());

  fs::path target = projectDir;
  if (!target.empty() && choice->manager != "github") {
    *out_ << fmt::format("  Warning: cannot isolate {} ({} installs system-wide), installing globally\n",
                         safeText(tool), safeText(choice->manager));
    target.clear();
  }

  *out_ << fmt::format("  Installing {} via {}...\n", safeText(tool), safeText(choice->manager));

  if (choice->manager == "github") {
    out_->flush();
    const auto& args = choice->args;
    if (args.size() < 3) {
      return fail(errorf("invalid github recipe for {}: expected 'owner/repo asset binary'", tool));
    }
    return installGithub(args[0], args[1], args[2], target, constraint, *out_, std::cerr);
  }

  if (auto ok = runManager(tool, *choice); !ok) return ok;
  *out_ << fmt::format("  OK  {} installed\n", safeText(tool));
  out_->flush();
  return {};
}

Result<void> Installer::runManager(const std::string& tool, const PMChoice& choice) {
  std::vector<std::string> argv;
  if (choice.manager == "curl") {
    // The recipe's text is a shell command line ("url | sh"): bash runs all of it, pipes
    // included. Such texts come only from recipe files, never from the project file. With
    // pipefail a failing download fails the line: otherwise the status would be the last
    // command's, and "sh" reading an empty script succeeds.
    argv = {"bash", "-o", "pipefail", "-c", "curl " + join(choice.args, " ")};
  } else if (needsRoot(choice.manager) && !host_.root) {
    *out_ << fmt::format("  (using sudo for {})\n", safeText(choice.manager));
    argv = {"sudo", choice.manager};
    argv.insert(argv.end(), choice.args.begin(), choice.args.end());
  } else {
    argv = {choice.manager};
    argv.insert(argv.end(), choice.args.begin(), choice.args.end());
  }
  out_->flush();

  const auto failed = [&](const Error& cause) {
    return fail(wrap(fmt::format("installing {} via {}", tool, choice.manager), cause));
  };
  auto program = platform::lookPathIn(argv[0], std::nullopt);
  if (!program) return failed(program.error());
  argv[0] = *program;

  platform::RunOptions options;
  options.argv = std::move(argv);
  // The manager talks to the user directly: its output, and prompts such as sudo's password.
  options.in = platform::Stream::Inherit;
  options.out = platform::Stream::Inherit;
  options.err = platform::Stream::Inherit;
  auto result = platform::run(options);
  if (!result) return failed(result.error());
  if (!result->success()) return failed(Error(platform::describeExit(*result)));
  return {};
}

}  // namespace velk::installer
