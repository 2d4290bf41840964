#include "cmd/report.h"

#include <functional>
#include <iostream>
#include <string>

#include "base/quote.h"
#include "base/strings.h"
#include "checker/account_check.h"
#include "checker/checker.h"
#include "checker/parallel.h"
#include "platform/console.h"
#include "platform/env.h"

namespace velk::cmd {

namespace fs = std::filesystem;

namespace {

// A missing or unreadable project file ends the run here, with a hint instead of usage text.
Result<Project> projectFileError(const Error& err) {
  std::cout << std::flush;
  std::cerr << "Error: " << safeText(err.message(), Lines::Keep) << "\n"
            << "Tip: run 'velk init' to create velk.yaml\n";
  return fail(Error::exit(1));
}

constexpr std::string_view kHidden = "(not shown)";

}  // namespace

Result<Project> loadProject(const fs::path& start, std::string_view accountFlag) {
  auto project = openProject(start, accountFlag);
  if (!project) return projectFileError(project.error());
  return project;
}

std::string accountDetailShown(const Project& p, std::string_view detail) {
  std::string shown(detail);
  if (!p.account || !*p.account || (*p.account)->Record.Command.empty()) return shown;
  // The error quotes the command as quote() writes it.
  const std::string command = quote((*p.account)->Record.Command);
  for (auto at = shown.find(command); at != std::string::npos; at = shown.find(command, at)) {
    shown.replace(at, command.size(), kHidden);
    at += kHidden.size();
  }
  return shown;
}

Report checkProject(const Project& p) {
  Report report;
  report.tools.resize(p.cfg.Tools.size());
  // Every probe at once (within the bound); each writes only its own slot of the report. The
  // account was resolved when the project was opened: its job only judges it and probes the
  // login, reading what every other job reads and changing nothing shared.
  std::vector<std::function<void()>> jobs{
      [&] { report.provider = checker::CheckProvider(p.cfg, p.env); },
  };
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
    jobs.push_back([&, i] { report.tools[i] = checker::checkTool(p.cfg, p.env, p.runDir, i); });
  }
  checker::runBounded(jobs);
  return report;
}

display::Colour stdoutColour() {
  if (!platform::consoleTakesColour()) return display::Colour::Off;
  constexpr int kStdoutFd = 1;
  return platform::colourWanted(platform::isTerminal(kStdoutFd), platform::getEnv("NO_COLOR"),
                               platform::getEnv("TERM"))
             ? display::Colour::On
             : display::Colour::Off;
}

void printReport(std::ostream& out, std::string_view heading, const Report& r, display::Colour colour) {
  out << heading;
  display::PrintProviderResult(out, r.provider, colour);
  display::PrintAccountResult(out, r.account, colour);
  display::PrintToolResults(out, r.tools, colour);
}

Result<void> printCheckVerdict(std::ostream& out, const Report& r, std::string_view passedLine,
                               display::Colour colour) {
  if (!r.passed()) {
    out << "\n"
        << display::Painted("Some items are missing or outdated. Run 'velk install' to fix.", false, colour)
        << "\n";
    return fail(Error::exit(1));
  }
  out << "\n" << display::Painted(passedLine, true, colour) << "\n";
  return {};
}

}  // namespace velk::cmd
