// velk doctor: explains a project the way a colleague would — which file, which account and
// why, where each program was found and what it answered, what `velk install` would do here,
// whether ~/.local/bin is reachable, and whether velk's state files are sound. It reads and
// probes only: nothing is written, created, downloaded or chmod-ed, and no secret is printed.

#include <chrono>
#include <filesystem>
#include <functional>
#include <iostream>
#include <optional>
#include <string>
#include <system_error>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include "account/account.h"
#include "account/adapter.h"
#include "base/identity_policy.h"
#include "base/strings.h"
#include "base/utf8.h"
#include "checker/checker.h"
#include "checker/parallel.h"
#include "cmd/account_name.h"
#include "cmd/commands.h"
#include "cmd/context.h"
#include "cmd/open_project.h"
#include "cmd/recipes_url.h"
#include "cmd/report.h"
#include "cmd/trust.h"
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
  explicit Notes(std::ostream& out) : out_(out) {}
  void line(std::string_view text) { out_ << text << "\n"; }
  void item(bool ok, std::string_view text) {
    if (!ok) ++problems_;
    out_ << (ok ? "  OK    " : "  FAIL  ") << text << "\n";
  }
  void info(std::string_view text) { out_ << "        " << text << "\n"; }
  int problems() const { return problems_; }

 private:
  std::ostream& out_;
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

// The identity policy in play, where it came from, and what the provider reported.
void explainIdentity(Notes& notes, const Project& p, const Report& report) {
  const auto& choice = p.identity;
  if (choice.Source == userconfig::PolicySource::None) return;
  std::vector<std::string> parts;
  if (!choice.Policy.Emails.empty()) parts.push_back("email " + emailsText(choice.Policy.Emails));
  if (!choice.Policy.Org.empty()) parts.push_back("organisation " + choice.Policy.Org);
  std::string from;
  if (choice.Source == userconfig::PolicySource::Binding && choice.Bound) {
    const auto file = state::userConfigFile();
    from = fmt::format("the binding for {} in {}, line {}", safeText(choice.Bound->Path),
                       file ? shown(*file) : std::string("config.yaml"), choice.Bound->Line);
  } else {
    from = fmt::format("\"identity\" in {}", shown(p.file));
  }
  notes.info(fmt::format("identity required: {} — set by {}", safeText(join(parts, ", ")), from));
  if (!report.account.Seen) {
    notes.info("identity seen: none (the account was not found logged in)");
    return;
  }
  const auto& seen = *report.account.Seen;
  std::vector<std::string> named;
  if (!seen.Email.empty()) named.push_back("email " + seen.Email);
  if (!seen.Login.empty()) named.push_back("login " + seen.Login);
  if (!seen.Org.empty()) named.push_back("organisation " + seen.Org);
  if (!seen.OrgName.empty()) named.push_back("organisation name " + seen.OrgName);
  notes.info("identity seen: " + (named.empty() ? std::string("nothing (the provider does not say who is signed in)")
                                                : safeText(join(named, ", "))));
}

void explainAccount(Notes& notes, const Project& p, const Report& report) {
  if (p.accountChoice.Source == userconfig::AccountSource::None) {
    notes.line("Account: none in play (no --account, VELK_ACCOUNT, binding in config.yaml or \"account\" "
               "in velk.yaml)");
    if (!report.account.Ok) notes.item(false, safeText(report.account.Detail));
    explainIdentity(notes, p, report);
    return;
  }
  notes.line(fmt::format("Account: {} — {}", safeText(p.accountChoice.Name), accountReason(p.accountChoice, p.file)));
  if (!p.account) return;
  notes.item(report.account.Ok, safeText(accountDetailShown(p, report.account.Detail)));
  explainIdentity(notes, p, report);
}

// PATH as the check searches it: an isolated project's shims first.
std::string searchPath(const Project& p) {
  if (p.env) return platform::envLookup(*p.env, platform::kPathVar).value_or("");
  return platform::getEnv("PATH").value_or("");
}

// The version arguments the check tries for a program, as a list for people.
std::string triedText(const checker::ProgramHint& hint) {
  if (!hint.versionArgs.empty()) return join(hint.versionArgs, " ");
  std::vector<std::string> args(std::begin(checker::kBlindVersionArgs), std::end(checker::kBlindVersionArgs));
  return join(args, ", ");
}

// What the version probes of one program said, tried as the check tries them.
struct Answer {
  enum class Kind { Printed, Silent, TimedOut, None } kind = Kind::None;
  std::string arg;        // the argument that answered, or the one that timed out
  std::string firstLine;  // cleaned, at most kShownLineLength characters
};

// A version line is short; a program that prints a whole page on one line is shown in part.
constexpr std::size_t kShownLineLength = 200;

// The first `limit` characters of a cleaned text, with "…" when there was more.
std::string shortened(std::string_view text, std::size_t limit) {
  std::size_t at = 0;
  for (std::size_t count = 0; at < text.size() && count < limit; ++count) {
    std::size_t len = 0;
    utf8::decode(text, at, len);
    at += len;
  }
  if (at >= text.size()) return std::string(text);
  return std::string(text.substr(0, at)) + "…";
}

// What the program answered the check, as doctor shows it.
Answer answerOf(const checker::VersionAnswer& answer, const checker::ProgramHint& hint) {
  const std::string arg = join(answer.args, " ");
  if (answer.timedOut) return Answer{Answer::Kind::TimedOut, arg, ""};
  if (!answer.answered) return Answer{Answer::Kind::None, triedText(hint), ""};
  const std::string out = cleanOutput(answer.output);
  if (out.empty()) return Answer{Answer::Kind::Silent, arg, ""};
  return Answer{Answer::Kind::Printed, arg, shortened(out.substr(0, out.find('\n')), kShownLineLength)};
}

// The probe's time limit as a person reads it: "20 s", or "250 ms" below a second.
std::string limitText() {
  const auto ms = checker::versionProbeTimeout().count();
  return ms % 1000 == 0 ? fmt::format("{} s", ms / 1000) : fmt::format("{} ms", ms);
}

std::string answerText(const std::string& name, const Answer& a) {
  switch (a.kind) {
    case Answer::Kind::Printed: return fmt::format("'{} {}' printed: {}", name, a.arg, a.firstLine);
    case Answer::Kind::Silent: return fmt::format("'{} {}' answered but printed nothing", name, a.arg);
    case Answer::Kind::TimedOut:
      return fmt::format("'{} {}' did not answer within {} and was stopped", name, a.arg, limitText());
    case Answer::Kind::None: break;
  }
  return "answered none of " + a.arg;
}

// Where `velk install` takes its recipes from, and the table it would load (nullopt: unusable).
std::optional<installer::RecipeTable> explainRecipes(const Context& ctx, Notes& notes) {
  const std::string url = resolveRecipesURL(ctx.flags.recipesURL);
  fs::path cached;
  if (url.empty()) {
    notes.line("Recipes: the built-in catalogue (no remote recipe URL)");
  } else {
    notes.line(fmt::format("Recipes: remote file {}", safeText(urlForDisplay(url))));
    auto stateDir = state::stateDir();
    std::error_code ec;
    if (stateDir) cached = state::recipeCacheFile(*stateDir, url);
    if (cached.empty() || !fs::is_regular_file(cached, ec)) {
      cached.clear();
      notes.info("no cached copy: velk install downloads it, and uses the built-in catalogue if that fails");
    } else {
      const auto age = installer::recipeCacheAge(cached).value_or(installer::CacheAge{});
      notes.info(fmt::format("cached copy {} ({} min old): {}", shown(cached), age.age.count(),
                             age.fresh ? "velk install uses it as it is"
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
  if (method) installer::preferUserPrefix(*method);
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
    how = "run: " + join(installer::commandLine(*pm, host), " ");
    if (!pm->userPrefix.empty()) {
      notes.info(fmt::format("npm's global prefix is not writable here: velk installs npm packages under {}, "
                             "their programs in {}",
                             safeText(pm->userPrefix), safeText(platform::pathText(fs::path(pm->userPrefix) / "bin"))));
    }
  }
  notes.info("velk install would " + safeText(how));
}

void explainPrograms(Notes& notes, const Project& p, const Report& report,
                     const std::optional<installer::RecipeTable>& recipes) {
  const std::string path = searchPath(p);
  if (!report.provider.Problem.empty()) {
    notes.item(false, fmt::format("provider {}: {}", safeText(p.cfg.Provider), report.provider.Problem));
  } else if (auto program = platform::lookPath(p.cfg.Provider, path)) {
    notes.item(report.provider.Ok, fmt::format("provider {}: {}", safeText(p.cfg.Provider), shown(*program)));
  } else {
    notes.item(false, fmt::format("provider {}: not found on PATH", safeText(p.cfg.Provider)));
    explainMethod(notes, p.cfg.Provider, recipes);
  }

  // Each program's answer is the one the check got: a program that hangs costs its time limit
  // once. Only a tool without a constraint, which the check looks up but does not run, or one
  // velk could not start, is asked here (side by side, as the check asks).
  const auto& results = report.tools;
  const auto hintOf = [](const std::string& tool) -> const checker::ProgramHint& {
    return checker::hintFor(catalogueHints(), tool);
  };
  std::vector<std::optional<std::string>> programs(results.size());
  std::vector<Answer> answers(results.size());
  std::vector<std::function<void()>> jobs;
  const auto env = platform::setEnvVar(platform::currentEnvironment(), platform::kPathVar, path);
  for (std::size_t i = 0; i < results.size(); ++i) {
    const auto& r = results[i];
    if (!r.Problem.empty()) continue;  // never looked up, let alone run
    if (r.Answer != checker::VersionAnswer{} && r.Answer.error.empty()) {
      programs[i] = r.Program;
      answers[i] = answerOf(r.Answer, hintOf(r.Name));
      continue;
    }
    // A probe velk could not start leaves no program in the result: it is looked up again.
    programs[i] = r.Program.empty() ? checker::findProgram(r.Name, hintOf(r.Name), env)
                                    : std::optional<std::string>(r.Program);
    if (programs[i]) {
      jobs.push_back([&, i] {
        answers[i] = answerOf(checker::askVersion(results[i].Name, *programs[i], hintOf(results[i].Name), env, std::nullopt),
                              hintOf(results[i].Name));
      });
    }
  }
  checker::runBounded(jobs);

  for (std::size_t i = 0; i < results.size(); ++i) {
    const auto& r = results[i];
    const std::string name = safeText(r.Name);
    const std::string wanted = r.Required.empty() ? "" : fmt::format(" ({})", safeText(r.Required));
    if (!r.Problem.empty()) {
      notes.item(false, fmt::format("{}{}: {}", name, wanted, r.Problem));
      continue;
    }
    if (!programs[i]) {
      notes.item(false, fmt::format("{}{}: not found on PATH", name, wanted));
      explainMethod(notes, r.Name, recipes);
      continue;
    }
    notes.item(r.Ok, fmt::format("{}{}: {}", name, wanted, shown(*programs[i])));
    notes.info(answerText(name, answers[i]));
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
  const fs::path bin = state::userBinDir(home);
  const bool onPath = installer::isInPath(platform::pathText(bin), platform::getEnv("PATH").value_or(""));
  std::error_code ec;
  const bool exists = fs::is_directory(bin, ec);
  // Only a directory that exists can hold programs that cannot be found.
  notes.item(onPath || !exists, fmt::format("{} is {}on the current PATH{}", shown(bin), onPath ? "" : "not ",
                                            exists ? "" : " (it does not exist yet)"));
#ifndef _WIN32
  if (const auto state = installer::profileState(bin)) {
    notes.info(fmt::format("{} {} it", shown(state->profile), state->registered ? "adds" : "does not add"));
  } else {
    notes.item(false, safeText(state.error().message()));
  }
#endif
}

// One state file: whether it parses, what its reader ignored (each a likely mistake: an unknown
// key, a binding that names no account), and whether its mode keeps it as private as velk makes
// it. `decode` gives the reader's warnings, or its error.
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
  const Result<std::vector<std::string>> warnings = decode(*data);
  notes.item(warnings.has_value(), warnings ? name + ": reads correctly"
                                            : fmt::format("{}: {}", name, safeText(warnings.error().message())));
  if (warnings) {
    for (const auto& w : *warnings) notes.item(false, fmt::format("{}: {}", name, safeText(w)));
  }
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
  const auto type = fs::status(*dir, ec).type();
  if (type == fs::file_type::not_found) {
    notes.item(true, shown(*dir) + ": not present");
    return;
  }
  if (type != fs::file_type::directory) {
    // velk can neither read its state from it nor write any there.
    notes.item(false, shown(*dir) + (ec ? ": " + safeText(ec.message()) : std::string(": not a directory")));
    return;
  }
#ifndef _WIN32
  const auto mode = static_cast<platform::FileMode>(fs::status(*dir, ec).permissions()) & 0777;
  notes.item((mode & 077) == 0, fmt::format("{}: mode {:04o}{}", shown(*dir), mode, (mode & 077) == 0 ? "" : ", wider than 0700"));
#endif
  // accounts.json may hold keys and tokens; the others only need to be safe from other users' writes.
  using Warnings = Result<std::vector<std::string>>;
  explainStateFile(notes, *accounts, 0600, [](std::string_view d) -> Warnings {
    if (auto r = account::decodeAccounts(d); !r) return fail(r.error());
    return {};
  });
  explainStateFile(notes, *projects, 0755, [&](std::string_view d) -> Warnings {
    if (auto r = project::decodeProjects(d); !r) {
      return fail(wrap(fmt::format("parsing {}", platform::pathText(*projects)), r.error()));
    }
    return {};
  });
  explainStateFile(notes, *config, 0755, [](std::string_view d) -> Warnings {
    auto r = userconfig::Parse(d, account::ProviderNames());
    if (!r) return fail(r.error());
    return std::move(r->Warnings);
  });
}

}  // namespace

Result<void> runDoctor(Context& ctx, const Args&) {
  Notes notes(ctx.out);
  notes.line("Velk — doctor");
  notes.line("─────────────");

  const auto cwd = workingDirectory();
  if (!cwd) return fail(cwd.error());
  auto project = openProject(ctx, *cwd, ctx.flags.account);
  if (!project) {
    notes.item(false, fmt::format("project file: {}", safeText(project.error().message(), Lines::Keep)));
  } else {
    notes.line(fmt::format("Project file: {}{}", shown(project->file), project->cfg.IsIsolated() ? " (isolated)" : ""));
    // Each ignored key of velk.yaml is likely a typo that changes what velk does.
    for (const auto& w : project->cfg.Warnings) notes.item(false, safeText(w));
    for (const auto& f : project->placed.foreign) notes.item(false, foreignLine(f));
    // Not a fault: velk asks before it passes the arguments. Said only where there is a question.
    const std::string trust = trustSummary(*project, trustState(*project));
    if (!trust.empty()) notes.line("Trust: " + trust);
    // What the file sets for the provider; a secret-looking name's value stays unshown.
    if (!project->cfg.Env.empty()) notes.line("Env (velk.yaml): " + envShown(project->cfg.Env));
  }
  // Every probe at once, as the check runs them; the findings are printed in their places.
  const std::optional<Report> report = project ? std::optional<Report>(checkProject(*project)) : std::nullopt;
  if (project) {
    notes.line("");
    explainAccount(notes, *project, *report);
  }

  notes.line("");
  const auto table = explainRecipes(ctx, notes);
  if (project) {
    notes.line("");
    notes.line(fmt::format("Programs (PATH searched{}):", project->cfg.IsIsolated() ? " after the project's shims" : ""));
    explainPrograms(notes, *project, *report, table);
  }

  if (auto home = platform::homeDir()) {
    notes.line("");
    notes.line("Installs to ~/.local/bin:");
    explainBinDir(notes, *home);
    notes.line("");
    notes.line("State files:");
    explainStateFiles(notes);
  } else {
    // Without it velk has no state files and nowhere to install to.
    notes.line("");
    notes.item(false, safeText(home.error().message()));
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
