#pragma once
// The project check shared by `velk`, `velk check`, `velk start` and `velk install`: opening the
// project, probing the provider, the account and the tools, and printing the one report.

#include <filesystem>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "checker/checker.h"
#include "checker/result.h"
#include "cmd/context.h"
#include "cmd/open_project.h"
#include "display/display.h"
#include "installer/recipes.h"

namespace velk::cmd {

// openProject from `start`, for the commands that check the project. A missing or unreadable file
// prints the error and the 'velk init' tip, and returns exit status 1.
Result<Project> loadProject(Context& ctx, const std::filesystem::path& start, std::string_view accountFlag);

struct Report {
  checker::CheckResult provider;
  checker::AccountResult account;  // no account in play: no line, no say in the verdict
  std::vector<checker::CheckResult> tools;
  // Files in an isolated project's .velk/shims or .velk/store that velk did not place: never
  // run, each a failure until `velk install` replaces them.
  std::vector<installer::ForeignFile> foreign;

  bool passed() const { return provider.Ok && account.Ok && checker::AllOk(tools) && foreign.empty(); }
};

// What the recipe catalogue knows of each tool's program: the names a package may install it
// under and the arguments that print its version.
checker::ProgramHints programHints(const installer::RecipeTable& recipes);

// The hints of the catalogue compiled into velk: a check stays off the network and does not
// read the remote recipe file, which only `velk install` uses.
const checker::ProgramHints& catalogueHints();

// What catalogueHints() holds for these tools only, read from their own catalogue entries.
checker::ProgramHints catalogueHintsOf(const std::vector<config::Tool>& tools);

// Probes everything a project needs; `hints` default to catalogueHintsOf(the project's tools).
Report checkProject(const Project& p, const checker::ProgramHints* hints = nullptr);

// The account line's text as `--json` and `velk doctor` show it. A credential command that
// failed is named in its error, and a command may spell its secret out ("echo <token>"): these
// outputs, which promise never to hold one, show "(not shown)" in its place.
std::string accountDetailShown(const Project& p, std::string_view detail);

// Whether the report on standard output is coloured: a terminal, without NO_COLOR or TERM=dumb.
display::Colour stdoutColour();

// The line of a foreign file, e.g. ".velk/shims/git — not placed by velk; never run ('velk
// install' replaces it)", without the mark.
std::string foreignLine(const installer::ForeignFile& f);

// The heading (its two lines, e.g. "Velk — environment check" and its rule) and one line per item.
void printReport(std::ostream& out, std::string_view heading, const Report& r, display::Colour colour);

// The heading of the check before a launch, printed by `velk` and `velk check`.
inline constexpr std::string_view kCheckHeading =
    "Velk — environment check\n"
    "───────────────────────\n";

// Prints the check's verdict after the report; on failure returns exit status 1. `passedLine` is
// what a passing check ends with, e.g. "All checks passed! Launching provider...".
// The verdict line is green or red when `colour` is on.
Result<void> printCheckVerdict(std::ostream& out, const Report& r, std::string_view passedLine,
                               display::Colour colour);

}  // namespace velk::cmd
