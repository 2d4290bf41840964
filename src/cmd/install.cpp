// velk install (velk i): the check of the root command, with an install round for the missing
// provider and every failing tool, a final check and, when all passes, the launch (unless
// --no-launch asks to stop after the report).

#include <chrono>
#include <filesystem>
#include <optional>
#include <variant>
#include <iostream>
#include <string>
#include <vector>

#include "base/quote.h"
#include "base/strings.h"
#include "checker/checker.h"
#include "cmd/commands.h"
#include "cmd/context.h"
#include "cmd/launch.h"
#include "cmd/lock.h"
#include "cmd/recipes_url.h"
#include "cmd/report.h"
#include "installer/installer.h"
#include "installer/placed.h"
#include "installer/recipes.h"
#include "installer/pm.h"
#include "installer/store.h"
#include "platform/file.h"

namespace velk::cmd {

namespace fs = std::filesystem;

namespace {

// What the install round did for one tool.
struct Attempt {
  bool tried = false;
  bool failed = false;  // its error is printed above the final report
  std::optional<installer::InstallMethod> method;
};

// Where a tool went that is not found under its own name.
std::string whereItWent(const installer::InstallMethod& method, const std::string& tool) {
  const auto* pm = std::get_if<installer::PackageManager>(&method);
  if (pm == nullptr) return "";
  if (pm->manager == "apt") {
    const auto programs = installer::aptPackagePrograms(pm->args.back());
    return programs.empty() ? "" : fmt::format(" (the package installed: {})", join(programs, ", "));
  }
  if (!pm->userPrefix.empty()) {
    return fmt::format(" (npm installed it under {}; see the PATH note above)",
                       platform::pathText(fs::path(pm->userPrefix) / "bin" / tool));
  }
  return "";
}

// After the final report: the truth about each tool that was installed and still fails. Returns
// whether anything was printed.
bool explainInstalled(Context& ctx, const std::vector<checker::CheckResult>& results, const std::vector<Attempt>& attempts) {
  bool printed = false;
  for (std::size_t i = 0; i < results.size() && i < attempts.size(); ++i) {
    const auto& r = results[i];
    const auto& a = attempts[i];
    if (r.Ok || !a.tried || a.failed || !a.method) continue;
    const std::string via = installer::methodName(*a.method);
    const std::string name = safeText(r.Name);
    std::string line;
    if (!r.Found) {
      line = fmt::format("{}: installed via {}, but no program named {} is on PATH{}", name, safeText(via), name,
                         safeText(whereItWent(*a.method, r.Name)));
    } else if (r.Answer.timedOut) {
      line = fmt::format("{}: installed via {}, but it did not answer for its version within {} s", name,
                         safeText(via), checker::versionProbeTimeout().count() / 1000);
    } else if (r.Installed.empty()) {
      line = fmt::format("{}: installed via {}, but its answer holds no version velk can read", name, safeText(via));
    } else {
      line = fmt::format("{}: {} installed version {}, which does not meet {}; {} offers nothing newer", name,
                         safeText(via), safeText(r.Installed), safeText(r.Required), safeText(via));
    }
    ctx.err << line << "\n";
    printed = true;
  }
  return printed;
}

}  // namespace

Result<void> runInstall(Context& ctx, const Args&) {
  // Settled before anything is read or run: a value velk cannot read stops the install.
  const auto locked = lockedInstall(ctx);
  if (!locked) return fail(locked.error());
  const auto cwd = workingDirectory();
  if (!cwd) return fail(cwd.error());
  auto project = loadProject(ctx, *cwd, ctx.flags.account);
  if (!project) return fail(project.error());
  const auto& cfg = project->cfg;
  const fs::path& projectDir = project->dir;

  auto recipes = installer::LoadRecipesWithRemote(resolveRecipesURL(ctx.flags.recipesURL));
  if (!recipes) return fail(wrap("loading recipes", recipes.error()));

  const bool isolated = project->env.has_value();  // decided once, when the project was opened
  const checker::ProgramHints hints = programHints(*recipes);
  installer::Installer inst(*recipes, installer::HostInfo::current(), ctx.out, ctx.err);
  auto age = releaseAge(ctx);
  if (!age) return fail(age.error());
  inst.setReleaseAge(std::move(*age));

  // A locked install compares what is installed with the lock and refuses a lock that does not
  // fit, all before the first change.
  std::optional<lockfile::Lock> lock;
  std::string providerSeen;
  if (*locked) {
    auto l = requireLock(projectDir);
    if (!l) return fail(l.error());
    lock = std::move(*l);
    providerSeen = providerVersion(*project);
  }
  Report first;
  first.provider = checker::CheckProvider(cfg, project->env);
  first.tools = checker::CheckTools(cfg, project->env, project->runDir, hints);
  if (lock) applyLock(first, *lock, providerSeen);
  if (lock) {
    std::vector<std::string> names;
    for (size_t i = 0; i < first.tools.size() && i < cfg.Tools.size(); ++i) {
      if (!first.tools[i].Ok) names.push_back(cfg.Tools[i].Name);
    }
    if (auto r = pinLocked(ctx, inst, *project, *lock, *recipes, names, !first.provider.Ok); !r) return r;
  }

  if (isolated) {
    // What velk did not place goes first, unrun; the tools it stood for are installed below.
    if (!project->placed.foreign.empty()) {
      if (auto r = installer::removeForeign(projectDir, project->placed.foreign, ctx.out); !r) {
        return fail(wrap("replacing files velk did not place", r.error()));
      }
      project->placed = installer::inspectPlaced(projectDir);
      project->env = projectEnv(cfg, projectDir, project->placed);
    }
    if (auto r = inst.ensureShimDir(projectDir); !r) return fail(wrap("setting up shim dir", r.error()));
  }

  // The provider always installs globally: it is velk's own dependency, not the project's tool.
  if (!first.provider.Ok) {
    ctx.out << "Installing provider: " << safeText(cfg.Provider) << "\n" << std::flush;
    if (auto r = inst.Install(cfg.Provider); !r) {
      ctx.out << std::flush;
      ctx.err << "Failed to install provider " << safeText(cfg.Provider) << ": "
                << safeText(r.error().message(), Lines::Keep) << "\n";
      return fail(Error::exit(1));
    }
  }

  const auto& tools = first.tools;
  std::vector<Attempt> attempts(tools.size());
  bool errorsAbove = false;
  for (size_t i = 0; i < tools.size() && i < cfg.Tools.size(); ++i) {
    // A tool velk could not probe (out of descriptors, say) is not known to be missing.
    if (tools[i].Ok || !tools[i].Error.empty()) continue;
    const auto& tool = cfg.Tools[i];
    if (tools[i].InvalidConstraint) {
      // No install can meet a constraint that is not one.
      ctx.out << std::flush;
      ctx.err << "Failed to install " << safeText(tool.Name) << ": invalid version constraint "
                << safeText(quote(tool.Version)) << "\n";
      errorsAbove = true;
      continue;
    }
    attempts[i].tried = true;
    auto r = inst.InstallWithOptions(tool.Name, isolated ? projectDir : fs::path(), tool.Version);
    attempts[i].method = inst.lastMethod();
    if (!r) {
      attempts[i].failed = true;
      errorsAbove = true;
      ctx.out << std::flush;
      ctx.err << "Failed to install " << safeText(tool.Name) << ": "
                << safeText(r.error().message(), Lines::Keep) << "\n";
    }
  }

  // Outside a locked install a velk.lock follows velk.yaml; the install itself has not changed
  // what it asks for, so this only catches edits made since the last lock.
  if (!lock) {
    if (auto r = updateLockAfterEdit(ctx, projectDir); !r) {
      ctx.out << std::flush;
      ctx.err << "warning: velk.lock not updated: " << safeText(r.error().message(), Lines::Keep) << "\n";
    }
  }

  Report finalReport = checkProject(*project, &hints);
  if (lock) applyLock(finalReport, *lock, providerVersion(*project));
  const auto colour = stdoutColour();
  ctx.out << "\n";
  printReport(ctx.out,
              "Velk — final check\n"
              "──────────────────\n",
              finalReport, colour);

  if (!finalReport.passed()) {
    ctx.out << std::flush;
    if (explainInstalled(ctx, finalReport.tools, attempts)) errorsAbove = true;
    // "Check the errors above" only when there are some: an account that is not logged in, say,
    // has its reason on its report line.
    ctx.err << (errorsAbove ? "\nSome items could not be installed. Check the errors above.\n"
                              : "\nSome items do not pass the final check (see the report above).\n");
    return fail(Error::exit(1));
  }
  // A failure's verdict goes to standard error above, which may not be a terminal: left plain.
  if (ctx.flags.installNoLaunch) {
    ctx.out << "\n" << display::Painted("All checks passed!", true, colour) << "\n";
    return {};
  }
  return launchProvider(ctx, *project, ctx.flags.providerArgs, std::nullopt, "Launching provider...", colour);
}

}  // namespace velk::cmd
