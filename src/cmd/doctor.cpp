// velk doctor: explains a project the way a colleague would — which file, which account and
// why, where each program was found and what it answered, what `velk install` would do here,
// whether ~/.local/bin is reachable, and whether velk's state files are sound. It reads and
// probes only: nothing is written, created, downloaded or chmod-ed, and no secret is printed.

#include <chrono>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <system_error>
#include <variant>

#include <fmt/format.h>

#include "account/account.h"
#include "base/strings.h"
#include "checker/account_check.h"
#include "checker/checker.h"
#include "cmd/account_name.h"
#include "cmd/commands.h"
#include "cmd/flags.h"
#include "cmd/open_project.h"
#include "cmd/recipes_url.h"
#include "cmd/report.h"
#include "installer/path.h"
#include "installer/pm.h"
#include "installer/recipes.h"
#include "installer/remote.h"
#include "platform/env.h"
#include "platform/file.h"
#include "platform/fileio.h"
#include "platform/home.h"
#include "platform/lookpath.h"
#include "project/project.h"
#include "state/paths.h"
#include "userconfig/userconfig.h"
#include "yaml/yaml.h"

namespace velk::cmd {

namespace fs = std::filesystem;

namespace {

// Collects the findings: every line goes to standard output, and each FAIL counts.
class Notes {
 public:
  void line(std::string_view text) { std::cout << text << "\n"; }
  void item(bool ok, std::string_view text) {
    if (!ok) ++problems_;
    std::cout << (ok ? "  OK    " : "  FAIL  ") << text << "\n";
  }
  void info(std::string_view text) { std::cout << "        " << text << "\n"; }
  int problems() const { return problems_; }

 private:
  int problems_ = 0;
};

std::string shown(const fs::path& p) { return safeText(platform::pathText(p)); }

// Why this account is in play, in words.
std::string accountReason(const userconfig::AccountChoice& choice, const fs::path& projectFile) {
  switch (choice.Source) {
    case userconfig::AccountSource::Flag: return "named by the --account flag";
    case userconfig::AccountSource::Env: return "named by VELK_ACCOUNT";
    case userconfig::AccountSource::Binding: {
      const auto file = state::userConfigFile();
      return fmt::format("named by the binding for {} in {}, line {}", safeText(choice.Bound->Path),
                         file ? shown(*file) : std::string("config.yaml"), choice.Bound->Line);
    }
    case userconfig::AccountSource::Project:
      return fmt::format("named by \"account\" in {}", shown(projectFile));
    case userconfig::AccountSource::None: break;
  }
  return "";
}

void explainAccount(Notes& notes, const Project& p) {
  if (p.accountChoice.Source == userconfig::AccountSource::None) {
    notes.line("Account: none in play (no --account, VELK_ACCOUNT, binding in config.yaml or \"account\" "
               "in velk.yaml)");
    return;
  }
  notes.line(fmt::format("Account: {} — {}", safeText(p.accountChoice.Name), accountReason(p.accountChoice, p.file)));
  if (!p.account) return;
  const auto r = checker::CheckAccount(p.cfg.Account, *p.account);
  notes.item(r.Ok, safeText(r.Detail));
}

// PATH as the check searches it: an isolated project's shims first.
std::string searchPath(const Project& p) {
  if (p.env) return platform::envLookup(*p.env, platform::kPathVar).value_or("");
  return platform::getEnv("PATH").value_or("");
}

// The version probe that answers first, as the check tries them, and the first line it printed.
struct Answer {
  std::string arg;
  std::string firstLine;
};

std::optional<Answer> firstAnswer(const std::string& program, const std::string& path) {
  const auto env = platform::setEnvVar(platform::currentEnvironment(), platform::kPathVar, path);
  for (const char* arg : {"--version", "-v", "version"}) {
    auto r = checker::runVersionProbe(program, arg, env, /*errIntoOut=*/true);
    if (r && r->success()) {
      const std::string out = cleanOutput(r->out);
      return Answer{arg, out.substr(0, out.find('\n'))};
    }
    if (r && r->timedOut) break;
  }
  return std::nullopt;
}

// Where `velk install` takes its recipes from, and the table it would load (nullopt: unusable).
std::optional<installer::RecipeTable> explainRecipes(Notes& notes) {
  const std::string url = resolveRecipesURL(flags::recipesURL);
  fs::path cached;
  if (url.empty()) {
    notes.line("Recipes: the built-in catalogue (no remote recipe URL)");
  } else {
    notes.line(fmt::format("Recipes: remote file {}", safeText(url)));
    auto stateDir = state::stateDir();
    std::error_code ec;
    if (stateDir) cached = state::recipeCacheFile(*stateDir, url);
    if (cached.empty() || !fs::is_regular_file(cached, ec)) {
      cached.clear();
      notes.info("no cached copy: velk install downloads it, and uses the built-in catalogue if that fails");
    } else {
      const auto modified = fs::last_write_time(cached, ec);
      const auto age = std::chrono::duration_cast<std::chrono::minutes>(fs::file_time_type::clock::now() - modified);
      const bool fresh = age < installer::detail::kCacheFreshFor;
      notes.info(fmt::format("cached copy {} ({} min old): {}", shown(cached), age.count(),
                             fresh ? "velk install uses it as it is"
                                   : "velk install downloads the file again, and uses this copy if that fails"));
    }
  }
  auto table = installer::LoadRecipes(cached);
  notes.item(table.has_value(), table ? "the recipes load" : safeText(table.error().message(), Lines::Keep));
  if (!table) return std::nullopt;
  return std::move(*table);
}

// What `velk install` would run for a missing or outdated program, as it would start it.
void explainMethod(Notes& notes, const std::string& name, const std::optional<installer::RecipeTable>& recipes) {
  if (!recipes) return;
  const auto host = installer::HostInfo::current();
  auto method = installer::ResolvePM(name, *recipes, host);
  if (!method) {
    notes.info(fmt::format("velk install cannot install it: {}", safeText(method.error().message())));
    return;
  }
  std::string how;
  if (const auto* github = std::get_if<installer::GithubAsset>(&*method)) {
    how = fmt::format("download the release asset {} of {} and install it as {}", github->assetName, github->repo,
                      github->binaryName);
  } else if (const auto* script = std::get_if<installer::ShellScript>(&*method)) {
    how = "run: " + script->commandLine;
  } else if (const auto* pm = std::get_if<installer::PackageManager>(&*method)) {
    const bool sudo = installer::needsRoot(pm->manager) && !host.root;
    how = fmt::format("run: {}{} {}", sudo ? "sudo " : "", pm->manager, join(pm->args, " "));
  }
  notes.info("velk install would " + safeText(how));
}

void explainPrograms(Notes& notes, const Project& p, const std::optional<installer::RecipeTable>& recipes) {
  const std::string path = searchPath(p);
  const auto provider = checker::CheckProvider(p.cfg, p.env);
  if (auto program = platform::lookPath(p.cfg.Provider, path)) {
    notes.item(provider.Ok, fmt::format("provider {}: {}", safeText(p.cfg.Provider), shown(*program)));
  } else {
    notes.item(false, fmt::format("provider {}: not found on PATH", safeText(p.cfg.Provider)));
    explainMethod(notes, p.cfg.Provider, recipes);
  }

  const auto results = checker::CheckTools(p.cfg, p.env);
  for (std::size_t i = 0; i < results.size(); ++i) {
    const auto& r = results[i];
    const std::string name = safeText(r.Name);
    const std::string wanted = r.Required.empty() ? "" : fmt::format(" ({})", safeText(r.Required));
    auto program = platform::lookPath(r.Name, path);
    if (!program) {
      notes.item(false, fmt::format("{}{}: not found on PATH", name, wanted));
      explainMethod(notes, r.Name, recipes);
      continue;
    }
    notes.item(r.Ok, fmt::format("{}{}: {}", name, wanted, shown(*program)));
    if (const auto answer = firstAnswer(*program, path)) {
      notes.info(fmt::format("'{} {}' printed: {}", name, answer->arg, answer->firstLine));
    } else {
      notes.info("answered none of --version, -v, version");
    }
    if (!r.Ok) {
      notes.info(r.Installed.empty() ? std::string("no version could be read")
                                     : fmt::format("version {} does not meet {}", safeText(r.Installed),
                                                   safeText(r.Required)));
      explainMethod(notes, r.Name, recipes);
    }
  }
}

// Whether programs velk installs to ~/.local/bin can be started by name.
void explainBinDir(Notes& notes, const fs::path& home) {
  const fs::path bin = home / ".local" / "bin";
  const bool onPath = installer::isInPath(platform::pathText(bin), platform::getEnv("PATH").value_or(""));
  std::error_code ec;
  const bool exists = fs::is_directory(bin, ec);
  // Only a directory that exists can hold programs that cannot be found.
  notes.item(onPath || !exists, fmt::format("{} is {}on the current PATH{}", shown(bin), onPath ? "" : "not ",
                                            exists ? "" : " (it does not exist yet)"));
#ifndef _WIN32
  if (const auto state = installer::profileState(bin)) {
    notes.info(fmt::format("{} {} it", shown(state->profile), state->registered ? "adds" : "does not add"));
  }
#endif
}

// One state file: whether it parses, and whether its mode keeps it as private as velk makes it.
template <typename Decode>
void explainStateFile(Notes& notes, const fs::path& file, platform::FileMode widest, Decode decode) {
  const std::string name = shown(file);
  auto data = platform::readInputFile(file);
  if (!data) {
    if (data.error().is(ErrorKind::NotFound)) {
      notes.item(true, name + ": not present");
    } else {
      notes.item(false, fmt::format("{}: {}", name, safeText(data.error().message())));
    }
    return;
  }
  const auto parsed = decode(*data);
  notes.item(parsed.has_value(), parsed ? name + ": reads correctly"
                                        : fmt::format("{}: {}", name, safeText(parsed.error().message())));
#ifndef _WIN32
  std::error_code ec;
  const auto perms = fs::status(file, ec).permissions();
  if (ec) return;
  const auto mode = static_cast<platform::FileMode>(perms) & 0777;
  notes.item((mode & ~widest) == 0,
             fmt::format("{}: mode {:04o}{}", name, mode, (mode & ~widest) == 0 ? "" : fmt::format(", wider than {:04o}", widest)));
#else
  (void)widest;
#endif
}

void explainStateFiles(Notes& notes) {
  const auto dir = state::stateDir();
  const auto accounts = state::accountsFile();
  const auto projects = state::projectsFile();
  const auto config = state::userConfigFile();
  if (!dir || !accounts || !projects || !config) return;
  std::error_code ec;
  if (!fs::is_directory(*dir, ec)) {
    notes.item(true, shown(*dir) + ": not present");
    return;
  }
#ifndef _WIN32
  const auto mode = static_cast<platform::FileMode>(fs::status(*dir, ec).permissions()) & 0777;
  notes.item((mode & 077) == 0, fmt::format("{}: mode {:04o}{}", shown(*dir), mode, (mode & 077) == 0 ? "" : ", wider than 0700"));
#endif
  // accounts.json may hold keys and tokens; the others only need to be safe from other users' writes.
  explainStateFile(notes, *accounts, 0600, [](std::string_view d) { return account::decodeAccounts(d); });
  explainStateFile(notes, *projects, 0755,
                   [&](std::string_view d) { return project::decodeProjects(d, platform::pathText(*projects)); });
  explainStateFile(notes, *config, 0755, [](std::string_view d) { return userconfig::Parse(d); });
}

}  // namespace

Result<void> runDoctor(const Args&) {
  Notes notes;
  notes.line("Velk — doctor");
  notes.line("─────────────");

  const auto cwd = workingDirectory();
  if (!cwd) return fail(cwd.error());
  auto project = openProject(*cwd, flags::account);
  if (!project) {
    notes.item(false, fmt::format("project file: {}", safeText(project.error().message(), Lines::Keep)));
  } else {
    notes.line(fmt::format("Project file: {}{}", shown(project->file), project->cfg.IsIsolated() ? " (isolated)" : ""));
    notes.line("");
    explainAccount(notes, *project);
  }

  notes.line("");
  const auto table = explainRecipes(notes);
  if (project) {
    notes.line("");
    notes.line(fmt::format("Programs (PATH searched{}):", project->cfg.IsIsolated() ? " after the project's shims" : ""));
    explainPrograms(notes, *project, table);
  }

  if (auto home = platform::homeDir()) {
    notes.line("");
    notes.line("Installs to ~/.local/bin:");
    explainBinDir(notes, *home);
    notes.line("");
    notes.line("State files:");
    explainStateFiles(notes);
  }

  notes.line("");
  if (notes.problems() == 0) {
    notes.line("Nothing wrong found.");
    return {};
  }
  notes.line(fmt::format("{} {} found.", notes.problems(), notes.problems() == 1 ? "problem" : "problems"));
  return fail(Error::exit(1));
}

}  // namespace velk::cmd
