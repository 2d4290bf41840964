#include "cmd/report.h"

#include <functional>
#include <iostream>
#include <string>

#include "base/strings.h"
#include "checker/account_check.h"
#include "checker/parallel.h"
#include "cmd/account_name.h"
#include "cmd/warnings.h"
#include "platform/env.h"
#include "platform/console.h"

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

}  // namespace

Result<Project> loadProject() {
  std::error_code ec;
  const fs::path cwd = fs::current_path(ec);
  if (ec) return fail(wrap("getting current directory", osError("getwd", ec.value())));

  const auto file = config::FindPath(cwd);
  if (!file) return projectFileError(file.error());
  auto cfg = config::FindAndParse(cwd);
  if (!cfg) return projectFileError(cfg.error());
  printWarnings(cfg->Warnings);
  Project p{std::move(*cfg), file->parent_path()};
  // From here on the record's account is the one in play for this run (empty: none).
  p.cfg.Account = resolveAccountName(p.cfg, p.dir);
  return p;
}

checker::Checker projectChecker(const Project& p) {
  return p.cfg.IsIsolated() ? checker::Checker::NewWithProjectDir(p.cfg, p.dir)
                            : checker::Checker::New(p.cfg);
}

Report checkProject(const Project& p, const checker::Checker& checker) {
  Report report;
  report.tools.resize(checker.config().Tools.size());
  // Every probe at once (within the bound); each writes only its own slot of the report.
  std::vector<std::function<void()>> jobs{
      [&] { report.provider = checker.CheckProvider(); },
      [&] { report.account = checker::CheckAccount(p.cfg.Account, p.cfg.Provider); },
  };
  for (std::size_t i = 0; i < report.tools.size(); ++i) {
    jobs.push_back([&, i] { report.tools[i] = checker.CheckTool(i); });
  }
  checker::RunBounded(jobs);
  return report;
}

display::Colour stdoutColour() {
#ifdef _WIN32
  // A classic Windows console prints escape sequences as text unless told otherwise.
  return display::Colour::Off;
#else
  constexpr int kStdoutFd = 1;
  return display::ColourWanted(platform::isTerminal(kStdoutFd), platform::getEnv("NO_COLOR"),
                               platform::getEnv("TERM"))
             ? display::Colour::On
             : display::Colour::Off;
#endif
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
