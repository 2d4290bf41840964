// The root command: check the project's provider, account and tools, print the report, and
// launch the provider when everything passes.

#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "base/strings.h"
#include "checker/account_check.h"
#include "checker/checker.h"
#include "cmd/account_name.h"
#include "cmd/commands.h"
#include "cmd/launch.h"
#include "config/config.h"
#include "display/display.h"

namespace velk::cmd {
namespace {

struct Report {
  display::CheckResult provider;
  // No account in play: empty Name and Ok, so no line is printed and the verdict is unaffected.
  display::CheckResult account{"", "", "", true, false};
  std::vector<display::CheckResult> tools;

  bool passed() const { return provider.Ok && account.Ok && display::AllOk(tools); }
};

void printReport(std::ostream& out, const Report& r) {
  out << "Velk — environment check\n"
      << "───────────────────────\n";
  display::PrintProviderResult(out, r.provider);
  display::PrintAccountResult(out, r.account);
  display::PrintToolResults(out, r.tools);
}

// A missing or unreadable project file ends the run here, with a hint instead of usage text.
Result<void> projectFileError(const Error& err) {
  std::cerr << "Error: " << safeText(err.message(), Lines::Keep) << "\n"
            << "Tip: run 'velk init' to create velk.yaml\n";
  return fail(Error::exit(1));
}

Result<std::filesystem::path> workingDirectory() {
  std::error_code ec;
  auto cwd = std::filesystem::current_path(ec);
  if (ec) return fail(wrap("getting current directory", osError("getwd", ec.value())));
  return cwd;
}

}  // namespace

Result<void> runCheck(const Args&) {
  const auto cwd = workingDirectory();
  if (!cwd) return fail(cwd.error());

  const auto file = config::FindPath(*cwd);
  if (!file) return projectFileError(file.error());
  auto cfg = config::FindAndParse(*cwd);
  if (!cfg) return projectFileError(cfg.error());
  const std::filesystem::path projectDir = file->parent_path();
  // From here on the record's account is the one in play for this run (empty: none).
  cfg->Account = resolveAccountName(*cfg, projectDir);

  // Only an isolated project has its shims searched first.
  const auto checker = cfg->IsIsolated() ? checker::Checker::NewWithProjectDir(*cfg, projectDir)
                                         : checker::Checker::New(*cfg);
  Report report;
  report.provider = checker.CheckProvider();
  report.account = checker::CheckAccount(cfg->Account, cfg->Provider);
  report.tools = checker.CheckTools();

  printReport(std::cout, report);
  if (!report.passed()) {
    std::cout << "\nSome items are missing or outdated. Run 'velk install' to fix.\n";
    return fail(Error::exit(1));
  }
  std::cout << "\nAll checks passed! Launching provider...\n";
  return launchProvider(*cfg, projectDir);
}

}  // namespace velk::cmd
