// velk install (velk i): the check of the root command, with an install round for the missing
// provider and every failing tool, a final check and, when all passes, the launch.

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
#include "cmd/recipes_url.h"
#include "config/config.h"
#include "display/display.h"
#include "installer/installer.h"
#include "installer/recipes.h"
#include "installer/store.h"

namespace velk::cmd {

namespace fs = std::filesystem;

namespace {

Result<void> projectFileError(const Error& err) {
  std::cout << std::flush;
  std::cerr << "Error: " << safeText(err.message(), Lines::Keep) << "\n"
            << "Tip: run 'velk init' to create velk.yaml\n";
  return fail(Error::exit(1));
}

}  // namespace

Result<void> runInstall(const Args&) {
  std::error_code ec;
  const fs::path cwd = fs::current_path(ec);
  if (ec) return fail(wrap("getting current directory", osError("getwd", ec.value())));

  const auto file = config::FindPath(cwd);
  if (!file) return projectFileError(file.error());
  auto cfg = config::FindAndParse(cwd);
  if (!cfg) return projectFileError(cfg.error());

  auto recipes = installer::LoadRecipesWithRemote(resolveRecipesURL());
  if (!recipes) return fail(wrap("loading recipes", recipes.error()));

  const fs::path projectDir = file->parent_path();
  cfg->Account = resolveAccountName(*cfg, projectDir);
  const bool isolated = cfg->IsIsolated();

  const auto checker = isolated ? checker::Checker::NewWithProjectDir(*cfg, projectDir)
                                : checker::Checker::New(*cfg);
  installer::Installer inst = installer::New(std::move(*recipes));

  if (isolated) {
    if (auto r = installer::EnsureShimDir(projectDir); !r) return fail(wrap("setting up shim dir", r.error()));
  }

  // The provider always installs globally: it is velk's own dependency, not the project's tool.
  if (!checker.CheckProvider().Ok) {
    std::cout << "Installing provider: " << safeText(cfg->Provider) << "\n" << std::flush;
    if (auto r = inst.Install(cfg->Provider); !r) {
      std::cout << std::flush;
      std::cerr << "Failed to install provider " << safeText(cfg->Provider) << ": "
                << safeText(r.error().message(), Lines::Keep) << "\n";
      return fail(Error::exit(1));
    }
  }

  const auto tools = checker.CheckTools();
  for (size_t i = 0; i < tools.size() && i < cfg->Tools.size(); ++i) {
    if (tools[i].Ok) continue;
    const auto& tool = cfg->Tools[i];
    if (auto r = inst.InstallWithOptions(tool.Name, isolated ? projectDir : fs::path(), tool.Version); !r) {
      std::cout << std::flush;
      std::cerr << "Failed to install " << safeText(tool.Name) << ": "
                << safeText(r.error().message(), Lines::Keep) << "\n";
    }
  }

  const auto provider = checker.CheckProvider();
  const auto account = checker::CheckAccount(cfg->Account, cfg->Provider);
  const auto finalTools = checker.CheckTools();

  std::cout << "\nVelk — final check\n"
            << "──────────────────\n";
  display::PrintProviderResult(std::cout, provider);
  display::PrintAccountResult(std::cout, account);
  display::PrintToolResults(std::cout, finalTools);

  if (!(provider.Ok && account.Ok && display::AllOk(finalTools))) {
    std::cout << std::flush;
    std::cerr << "\nSome items could not be installed. Check the errors above.\n";
    return fail(Error::exit(1));
  }
  std::cout << "\nLaunching provider...\n" << std::flush;
  return launchProvider(*cfg, projectDir);
}

}  // namespace velk::cmd
