/*
 * Runs a project's probes in parallel and turns their results into one report and a verdict.
 * checkProject builds a job list whose order is also the key for placing failures, and each job
 * fills its own part of the Report. printReport then writes the lines, and printCheckVerdict
 * derives the closing message and exit status from the same Report. The hint functions supply what
 * the tool probes need from the recipe catalogue.
 */
#include "cmd/report.h"

#include <algorithm>
#include <functional>
#include <iostream>
#include <string>

#include <fmt/format.h>

#include "base/quote.h"
#include "base/strings.h"
#include "checker/account_check.h"
#include "checker/checker.h"
#include "checker/parallel.h"
#include "cmd/json_report.h"
#include "installer/pm.h"
#include "platform/console.h"
#include "platform/env.h"

namespace velk::cmd {

namespace fs = std::filesystem;

namespace {

// A missing or unreadable project file ends the run here, with a hint instead of usage text (and
// under --json the failure's document on standard output).
Result<Project> projectFileError(Context& ctx, const Error& err, const fs::path& start) {
  if (jsonWanted(ctx)) printJson(ctx, failureJson(err, false, start));
  // Flushed before writing to the error stream, so that the two outputs keep their order when they
  // share a terminal.
  ctx.out << std::flush;
  ctx.err << "Error: " << safeText(err.message(), Lines::Keep) << "\n"
            << "Tip: run 'velk init' to create velk.yaml\n";
  // The message is already printed, so callers get only an exit status in place of the original
  // error.
  return fail(Error::exit(1));
}

constexpr std::string_view kHidden = "(not shown)";

}  // namespace

Result<Project> loadProject(Context& ctx, const fs::path& start, std::string_view accountFlag) {
  auto project = openProject(ctx, start, accountFlag);
  if (!project) return projectFileError(ctx, project.error(), start);
  return project;
}

std::string accountDetailShown(const Project& p, std::string_view detail) {
  std::string shown(detail);
  // Without a resolved account that has a command there is nothing to look for, and the text is
  // returned unchanged.
  if (!p.account || !*p.account || (*p.account)->Record.Command.empty()) return shown;
  // The error quotes the command as quote() writes it.
  const std::string command = quote((*p.account)->Record.Command);
  for (auto at = shown.find(command); at != std::string::npos; at = shown.find(command, at)) {
    shown.replace(at, command.size(), kHidden);
    // Continues after the inserted text, so the search does not scan its own replacement and is
    // sure to end.
    at += kHidden.size();
  }
  return shown;
}

checker::ProgramHints programHints(const installer::RecipeTable& recipes) {
  checker::ProgramHints hints;
  const auto host = installer::HostInfo::current();
  for (const auto& [tool, recipe] : recipes) {
    checker::ProgramHint hint{installer::otherProgramNames(tool, recipe, host), recipe.VersionArgs};
    // A tool with neither other names nor version arguments gets no entry, so a lookup must cope
    // with an absent tool.
    if (!hint.otherNames.empty() || !hint.versionArgs.empty()) hints.emplace(tool, std::move(hint));
  }
  return hints;
}

const checker::ProgramHints& catalogueHints() {
  // Built on the first call and kept for the rest of the run; initialisation of a local static is
  // thread-safe.
  static const checker::ProgramHints hints = [] {
    auto recipes = installer::LoadRecipes({});
    // A catalogue that fails to load gives empty hints, not an error.
    return recipes ? programHints(*recipes) : checker::ProgramHints{};
  }();
  return hints;
}

checker::ProgramHints catalogueHintsOf(const std::vector<config::Tool>& tools) {
  std::vector<std::string> names;
  for (const auto& t : tools) names.push_back(t.Name);
  auto recipes = installer::embeddedRecipesOf(names);
  return recipes ? programHints(*recipes) : checker::ProgramHints{};
}

Report checkProject(const Project& p, const checker::ProgramHints* hints) {
  checker::ProgramHints own;
  // `own` lives at function scope because the jobs read the hints through this pointer until
  // runBounded is done.
  if (hints == nullptr) {
    own = catalogueHintsOf(p.cfg.Tools);
    hints = &own;
  }
  Report report;
  // Sized before any job exists: each job assigns to its element by index, and growing the vector
  // during the run would move those elements.
  report.tools.resize(p.cfg.Tools.size());
  // Every probe at once (within the bound); each writes only its own slot of the report. The
  // account was resolved when the project was opened: its job only judges it and probes the
  // login, reading what every other job reads and changing nothing shared.
  std::vector<std::function<void()>> jobs{
      [&] { report.provider = checker::CheckProvider(p.cfg, p.env); },
  };
  // Jobs are laid out as the provider at index 0, then the account if there is one, then the tools
  // in configuration order. The failure callback below relies on this layout.
  if (p.account) {
    jobs.push_back([&] { report.account = checker::CheckAccount(p.cfg.Account, *p.account, p.identity.Policy); });
  } else if (!p.identity.Policy.empty()) {
    // Without an account nothing can tell who the provider would be signed in as.
    report.account = {"(none)",
                      "no account in play, so the identity this project requires cannot be confirmed — name one with "
                      "--account, VELK_ACCOUNT, a binding or 'account' in velk.yaml",
                      false};
  }
  for (std::size_t i = 0; i < report.tools.size(); ++i) {
    // `i` is captured by value because the job runs after the loop has moved on.
    jobs.push_back([&, i] { report.tools[i] = checker::checkTool(p.cfg, p.env, p.runDir, i, *hints); });
  }
  // The number of jobs ahead of the tools. With an account and three tools there are 5 jobs, so
  // firstTool is 2 and job 3 is tool 1. Without an account it is 1, and the middle branch below is
  // not reached.
  const std::size_t firstTool = jobs.size() - report.tools.size();
  checker::runBounded(jobs, [&](std::size_t i, std::string_view what) {
    if (i == 0) {
      report.provider = checker::couldNotRun(p.cfg.Provider, "", what);
    } else if (i < firstTool) {
      report.account = checker::AccountResult{p.cfg.Account, "could not check: " + std::string(what), false};
    } else {
      const auto& tool = p.cfg.Tools[i - firstTool];
      report.tools[i - firstTool] = checker::couldNotRun(tool.Name, tool.Version, what);
    }
  });
  report.foreign = p.placed.foreign;
  return report;
}

display::Colour stdoutColour() {
  // Asked first: a console that cannot take colour settles the matter before the terminal and the
  // environment are looked at.
  if (!platform::consoleTakesColour()) return display::Colour::Off;
  constexpr int kStdoutFd = 1;
  return platform::colourWanted(platform::isTerminal(kStdoutFd), platform::getEnv("NO_COLOR"),
                               platform::getEnv("TERM"))
             ? display::Colour::On
             : display::Colour::Off;
}

std::string foreignLine(const installer::ForeignFile& f) {
  // A file that is not replaceable gets no install hint, since `velk install` would not remove the
  // problem.
  if (!f.replaceable) return fmt::format("{} — {}; nothing in it is run", safeText(f.path), f.reason);
  return fmt::format("{} — {}; never run ('velk install' replaces it)", safeText(f.path), f.reason);
}

void printReport(std::ostream& out, std::string_view heading, const Report& r, display::Colour colour) {
  out << heading;
  display::PrintProviderResult(out, r.provider, colour);
  display::PrintAccountResult(out, r.account, colour);
  display::PrintToolResults(out, r.tools, colour);
  for (const auto& f : r.foreign) out << "  " << display::Painted("FAIL", false, colour) << "  " << foreignLine(f) << "\n";
}

Result<void> printCheckVerdict(std::ostream& out, const Report& r, std::string_view passedLine,
                               display::Colour colour) {
  if (!r.passed()) {
    // Only velk's own failures to run a probe: installing would fix nothing.
    const auto velkFailed = [](const checker::CheckResult& t) { return !t.Error.empty(); };
    // True when each failure is a probe that velk could not run. If one tool has Error set and the
    // rest are Ok, the first message is shown; if another tool is merely missing, its Error is
    // empty and the install advice appears instead. A foreign file or a failed account also leads
    // to the install advice.
    const bool onlyVelk = r.foreign.empty() && (r.provider.Ok || velkFailed(r.provider)) && r.account.Ok &&
                          std::all_of(r.tools.begin(), r.tools.end(),
                                      [&](const checker::CheckResult& t) { return t.Ok || velkFailed(t); }) &&
                          (velkFailed(r.provider) || std::any_of(r.tools.begin(), r.tools.end(), velkFailed));
    out << "\n"
        << display::Painted(onlyVelk ? "Some checks could not be run (see above)."
                                     : "Some items are missing or outdated. Run 'velk install' to fix.",
                            false, colour)
        << "\n";
    // Carries only the exit status, as the verdict has just been printed.
    return fail(Error::exit(1));
  }
  out << "\n" << display::Painted(passedLine, true, colour) << "\n";
  return {};
}

}  // namespace velk::cmd
