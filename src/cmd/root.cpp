// The root command and `velk check`: check the project's provider, account and tools and print
// the report; the root command then launches the provider when everything passes.

#include <filesystem>
#include <iostream>

#include "cmd/commands.h"
#include "cmd/flags.h"
#include "cmd/json_report.h"
#include "cmd/launch.h"
#include "cmd/lock.h"
#include "cmd/report.h"

namespace velk::cmd {

namespace fs = std::filesystem;

namespace {

// The check both commands run from `start`, ending in the verdict line: `passedLine` is what a
// pass prints.
// With `locked`, the report is also held against velk.lock.
Result<Project> checkAndReport(const fs::path& start, std::string_view accountFlag, std::string_view passedLine,
                               bool locked = false) {
  auto project = loadProject(start, accountFlag);
  if (!project) return fail(project.error());
  Report report = checkProject(*project);
  if (locked) {
    auto lock = requireLock(project->dir);
    if (!lock) return fail(lock.error());
    applyLock(report, *lock, providerVersion(*project));
  }
  const auto colour = stdoutColour();
  printReport(std::cout, kCheckHeading, report, colour);
  if (auto r = printCheckVerdict(std::cout, report, passedLine, colour); !r) return fail(r.error());
  return project;
}

}  // namespace

Result<void> checkAndLaunch(const fs::path& start, std::string_view accountFlag,
                            const std::optional<fs::path>& workDir) {
  const auto project = checkAndReport(start, accountFlag, "All checks passed! Launching provider...");
  if (!project) return fail(project.error());
  return launchProvider(*project, workDir);
}

Result<void> runCheck(const Args&) {
  const auto cwd = workingDirectory();
  if (!cwd) return fail(cwd.error());
  return checkAndLaunch(*cwd, flags::account, std::nullopt);
}

Result<void> runCheckOnly(const Args&) {
  const auto cwd = workingDirectory();
  if (!cwd) return fail(cwd.error());
  if (flags::json) {
    // The same check with the same exit rule; only the document goes to standard output.
    auto project = loadProject(*cwd, flags::account);
    if (!project) return fail(project.error());
    Report report = checkProject(*project);
    if (flags::checkLocked) {
      auto lock = requireLock(project->dir);
      if (!lock) return fail(lock.error());
      applyLock(report, *lock, providerVersion(*project));
    }
    printJson(checkJson(*project, report, flags::checkLocked));
    if (!report.passed()) return fail(Error::exit(1));
    return {};
  }
  const auto project = checkAndReport(*cwd, flags::account, "All checks passed!", flags::checkLocked);
  if (!project) return fail(project.error());
  return {};
}

}  // namespace velk::cmd
