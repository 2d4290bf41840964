#include "cmd/report.h"

#include <iostream>
#include <string>

#include "base/strings.h"
#include "checker/account_check.h"
#include "cmd/account_name.h"
#include "cmd/warnings.h"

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
  report.provider = checker.CheckProvider();
  report.account = checker::CheckAccount(p.cfg.Account, p.cfg.Provider);
  report.tools = checker.CheckTools();
  return report;
}

void printReport(std::ostream& out, std::string_view heading, const Report& r) {
  out << heading;
  display::PrintProviderResult(out, r.provider);
  display::PrintAccountResult(out, r.account);
  display::PrintToolResults(out, r.tools);
}

Result<void> printCheckVerdict(std::ostream& out, const Report& r, std::string_view passedLine) {
  if (!r.passed()) {
    out << "\nSome items are missing or outdated. Run 'velk install' to fix.\n";
    return fail(Error::exit(1));
  }
  out << "\n" << passedLine << "\n";
  return {};
}

}  // namespace velk::cmd
