#pragma once
// The project check shared by `velk`, `velk check` and `velk install`: finding and reading the
// project file, probing the provider, the account and the tools, and printing the one report.

#include <filesystem>
#include <ostream>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "checker/checker.h"
#include "config/config.h"
#include "display/display.h"

namespace velk::cmd {

// The project of this run: its parsed file, with Account already resolved to the account in
// play (empty: none), and the directory holding the file.
struct Project {
  config::Config cfg;
  std::filesystem::path dir;
};

// Finds velk.yaml from the working directory upwards and reads it. A missing or unreadable file
// prints the error and the 'velk init' tip, and returns exit status 1. The warnings of both
// files read (velk.yaml and ~/.velk/config.yaml) go to standard error.
Result<Project> loadProject();

// The checker of a project: only an isolated project has its shims searched first.
checker::Checker projectChecker(const Project& p);

struct Report {
  display::CheckResult provider;
  // No account in play: empty Name and Ok, so no line is printed and the verdict is unaffected.
  display::CheckResult account{"", "", "", true, false};
  std::vector<display::CheckResult> tools;

  bool passed() const { return provider.Ok && account.Ok && display::AllOk(tools); }
};

// Probes everything a project needs.
Report checkProject(const Project& p, const checker::Checker& checker);

// Whether the report on standard output is coloured: a terminal, without NO_COLOR or TERM=dumb.
display::Colour stdoutColour();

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
