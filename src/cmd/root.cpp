// The root command and `velk check`: check the project's provider, account and tools and print
// the report; the root command then launches the provider when everything passes.

#include <filesystem>
#include <iostream>

#include "cmd/commands.h"
#include "cmd/context.h"
#include "cmd/json_report.h"
#include "cmd/launch.h"
#include "cmd/lock.h"
#include "cmd/report.h"
#include "cmd/trust.h"
#include "cmd/warnings.h"
#include "display/display.h"

#include <fmt/format.h>

namespace velk::cmd {

namespace fs = std::filesystem;

namespace {

// The check both commands run from `start`, ending in the verdict line: `passedLine` is what a
// pass prints (empty: nothing yet, the launch says it).
// With `locked`, the report is also held against velk.lock.
Result<Project> checkAndReport(Context& ctx, const fs::path& start, std::string_view accountFlag, std::string_view passedLine,
                               bool locked = false) {
  auto project = loadProject(ctx, start, accountFlag);
  if (!project) return fail(project.error());
  Report report = checkProject(*project);
  if (locked) {
    auto lock = requireLock(project->dir);
    if (!lock) return fail(lock.error());
    applyLock(report, *lock, providerVersion(*project));
  }
  const auto colour = stdoutColour();
  printReport(ctx.out, kCheckHeading, report, colour);
  if (!report.passed() || !passedLine.empty()) {
    if (auto r = printCheckVerdict(ctx.out, report, passedLine, colour); !r) return fail(r.error());
  }
  return project;
}

}  // namespace

Result<void> checkAndLaunch(Context& ctx, const fs::path& start, std::string_view accountFlag, const std::vector<std::string>& runArgs,
                            const std::optional<fs::path>& workDir) {
  const auto project = checkAndReport(ctx, start, accountFlag, "");
  if (!project) return fail(project.error());
  return launchProvider(ctx, *project, runArgs, workDir, "All checks passed! Launching provider...", stdoutColour());
}

Result<void> runCheck(Context& ctx, const Args&) {
  const auto cwd = workingDirectory();
  if (!cwd) return fail(cwd.error());
  return checkAndLaunch(ctx, *cwd, ctx.flags.account, ctx.flags.providerArgs, std::nullopt);
}

// Under --strict, the warnings printed while the project was opened (velk.yaml's and
// ~/.velk/config.yaml's) fail a check that passed otherwise.
static std::size_t strictFailures(const Context& ctx) { return ctx.flags.checkStrict ? ctx.warningLines : 0; }

Result<void> runCheckOnly(Context& ctx, const Args&) {
  const auto cwd = workingDirectory();
  if (!cwd) return fail(cwd.error());
  auto project = loadProject(ctx, *cwd, ctx.flags.account);
  if (!project) return fail(project.error());
  Report report = checkProject(*project);
  if (ctx.flags.checkLocked) {
    auto lock = requireLock(project->dir);
    if (!lock) return fail(lock.error());
    applyLock(report, *lock, providerVersion(*project));
  }
  const std::size_t strict = strictFailures(ctx);
  if (ctx.flags.json) {
    // The same check with the same exit rule; only the document goes to standard output.
    auto doc = checkJson(*project, report, ctx.flags.checkLocked);
    if (strict > 0) {
      doc["ok"] = false;
      doc["strict_warnings"] = strict;
    }
    printJson(ctx, doc);
    if (!report.passed() || strict > 0) return fail(Error::exit(1));
    return {};
  }
  const auto colour = stdoutColour();
  printReport(ctx.out, kCheckHeading, report, colour);
  // The check needs no trust, but says where the file stands before a launch would ask.
  const std::string trust = trustSummary(*project, trustState(*project));
  if (strict > 0 && report.passed()) {
    ctx.out << "\n"
              << display::Painted(fmt::format("Check failed under --strict: {} warning{} above.", strict,
                                              strict == 1 ? "" : "s"),
                                  false, colour)
              << "\n";
    if (!trust.empty()) ctx.out << "Trust: " << trust << "\n";
    return fail(Error::exit(1));
  }
  const auto verdict = printCheckVerdict(ctx.out, report, "All checks passed!", colour);
  if (!trust.empty()) ctx.out << "Trust: " << trust << "\n";
  if (!verdict) return fail(verdict.error());
  return {};
}

}  // namespace velk::cmd
