// velk install (velk i): the check of the root command, with an install round for the missing
// provider and every failing tool, a final check and, when all passes, the launch (unless
// --no-launch asks to stop after the report).

#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "base/strings.h"
#include "checker/checker.h"
#include "cmd/commands.h"
#include "cmd/flags.h"
#include "cmd/launch.h"
#include "cmd/lock.h"
#include "cmd/recipes_url.h"
#include "cmd/report.h"
#include "installer/installer.h"
#include "installer/placed.h"
#include "installer/recipes.h"
#include "installer/store.h"

namespace velk::cmd {

namespace fs = std::filesystem;

Result<void> runInstall(const Args&) {
  const auto cwd = workingDirectory();
  if (!cwd) return fail(cwd.error());
  auto project = loadProject(*cwd, flags::account);
  if (!project) return fail(project.error());
  const auto& cfg = project->cfg;
  const fs::path& projectDir = project->dir;

  auto recipes = installer::LoadRecipesWithRemote(resolveRecipesURL(flags::recipesURL));
  if (!recipes) return fail(wrap("loading recipes", recipes.error()));

  const bool isolated = project->env.has_value();  // decided once, when the project was opened
  installer::Installer inst(*recipes);
  auto age = releaseAge();
  if (!age) return fail(age.error());
  inst.setReleaseAge(std::move(*age));

  // A locked install compares what is installed with the lock and refuses a lock that does not
  // fit, all before the first change.
  std::optional<lockfile::Lock> lock;
  std::string providerSeen;
  if (lockedInstall()) {
    auto l = requireLock(projectDir);
    if (!l) return fail(l.error());
    lock = std::move(*l);
    providerSeen = providerVersion(*project);
  }
  Report first;
  first.provider = checker::CheckProvider(cfg, project->env);
  first.tools = checker::CheckTools(cfg, project->env, project->runDir);
  if (lock) applyLock(first, *lock, providerSeen);
  if (lock) {
    std::vector<std::string> names;
    for (size_t i = 0; i < first.tools.size() && i < cfg.Tools.size(); ++i) {
      if (!first.tools[i].Ok) names.push_back(cfg.Tools[i].Name);
    }
    if (auto r = pinLocked(inst, *project, *lock, *recipes, names, !first.provider.Ok); !r) return r;
  }

  if (isolated) {
    // What velk did not place goes first, unrun; the tools it stood for are installed below.
    if (!project->placed.foreign.empty()) {
      if (auto r = installer::removeForeign(projectDir, project->placed.foreign, std::cout); !r) {
        return fail(wrap("replacing files velk did not place", r.error()));
      }
      project->placed = installer::inspectPlaced(projectDir);
      project->env = projectEnv(cfg, projectDir, project->placed);
    }
    if (auto r = installer::EnsureShimDir(projectDir); !r) return fail(wrap("setting up shim dir", r.error()));
  }

  // The provider always installs globally: it is velk's own dependency, not the project's tool.
  if (!first.provider.Ok) {
    std::cout << "Installing provider: " << safeText(cfg.Provider) << "\n" << std::flush;
    if (auto r = inst.Install(cfg.Provider); !r) {
      std::cout << std::flush;
      std::cerr << "Failed to install provider " << safeText(cfg.Provider) << ": "
                << safeText(r.error().message(), Lines::Keep) << "\n";
      return fail(Error::exit(1));
    }
  }

  const auto& tools = first.tools;
  for (size_t i = 0; i < tools.size() && i < cfg.Tools.size(); ++i) {
    // A tool velk could not probe (out of descriptors, say) is not known to be missing.
    if (tools[i].Ok || !tools[i].Error.empty()) continue;
    const auto& tool = cfg.Tools[i];
    if (auto r = inst.InstallWithOptions(tool.Name, isolated ? projectDir : fs::path(), tool.Version); !r) {
      std::cout << std::flush;
      std::cerr << "Failed to install " << safeText(tool.Name) << ": "
                << safeText(r.error().message(), Lines::Keep) << "\n";
    }
  }

  // Outside a locked install a velk.lock follows velk.yaml; the install itself has not changed
  // what it asks for, so this only catches edits made since the last lock.
  if (!lock) {
    if (auto r = updateLockAfterEdit(projectDir); !r) {
      std::cout << std::flush;
      std::cerr << "warning: velk.lock not updated: " << safeText(r.error().message(), Lines::Keep) << "\n";
    }
  }

  Report finalReport = checkProject(*project);
  if (lock) applyLock(finalReport, *lock, providerVersion(*project));
  const auto colour = stdoutColour();
  std::cout << "\n";
  printReport(std::cout,
              "Velk — final check\n"
              "──────────────────\n",
              finalReport, colour);

  if (!finalReport.passed()) {
    std::cout << std::flush;
    std::cerr << "\nSome items could not be installed. Check the errors above.\n";
    return fail(Error::exit(1));
  }
  // A failure's verdict goes to standard error above, which may not be a terminal: left plain.
  if (flags::installNoLaunch) {
    std::cout << "\n" << display::Painted("All checks passed!", true, colour) << "\n";
    return {};
  }
  std::cout << "\n" << display::Painted("Launching provider...", true, colour) << "\n" << std::flush;
  return launchProvider(*project, flags::providerArgs, std::nullopt);
}

}  // namespace velk::cmd
