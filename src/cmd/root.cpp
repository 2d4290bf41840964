// The root command and `velk check`: check the project's provider, account and tools and print
// the report; the root command then launches the provider when everything passes.

#include <iostream>

#include "cmd/commands.h"
#include "cmd/launch.h"
#include "cmd/report.h"

namespace velk::cmd {

namespace {

// The check both commands run, ending in the verdict line: `passedLine` is what a pass prints.
Result<Project> checkAndReport(std::string_view passedLine) {
  auto project = loadProject();
  if (!project) return fail(project.error());
  const Report report = checkProject(*project, projectChecker(*project));
  const auto colour = stdoutColour();
  printReport(std::cout, kCheckHeading, report, colour);
  if (auto r = printCheckVerdict(std::cout, report, passedLine, colour); !r) return fail(r.error());
  return project;
}

}  // namespace

Result<void> runCheck(const Args&) {
  const auto project = checkAndReport("All checks passed! Launching provider...");
  if (!project) return fail(project.error());
  return launchProvider(project->cfg, project->dir);
}

Result<void> runCheckOnly(const Args&) {
  const auto project = checkAndReport("All checks passed!");
  if (!project) return fail(project.error());
  return {};
}

}  // namespace velk::cmd
