// velk lock: resolve every tool of velk.yaml and the provider's CLI to one version, without
// installing anything, and write velk.lock beside velk.yaml. With --check it only says whether
// velk.lock is current. Also the lock steps of add, install and check (cmd/lock.h).

#include "cmd/lock.h"

#include <iostream>
#include <set>

#include <fmt/format.h>

#include "account/adapter.h"
#include "base/duration.h"
#include "base/quote.h"
#include "base/strings.h"
#include "checker/checker.h"
#include "cmd/commands.h"
#include "cmd/context.h"
#include "cmd/open_project.h"
#include "cmd/recipes_url.h"
#include "cmd/report.h"
#include "config/config.h"
#include "lockfile/resolve.h"
#include "lockfile/verify.h"
#include "platform/env.h"
#include "platform/file.h"
#include "platform/fileio.h"
#include "platform/lookpath.h"
#include "semver/semver.h"
#include "userconfig/userconfig.h"

namespace velk::cmd {

namespace fs = std::filesystem;

namespace {

// The version `program` reports in `env`, asked as the check asks, or empty.
std::string probedVersion(const std::string& program, const std::optional<platform::EnvList>& env,
                          const std::optional<fs::path>& dir) {
  auto path = platform::lookPathIn(program, env);
  if (!path) return "";
  return checker::askVersion(program, *path, checker::ProgramHint{}, env, dir).version;
}

// What resolving needs to know of this machine: the versions installed of the tools in `names`
// (the others are not resolved) and of the provider.
lockfile::Context contextFor(std::ostream& out, const config::Config& cfg, const fs::path& projectDir,
                             const installer::RecipeTable& recipes, std::vector<std::string> platforms,
                             installer::ReleaseAge age, const std::set<std::string>* names, bool provider) {
  lockfile::Context lc;
  lc.recipes = &recipes;
  lc.host = installer::HostInfo::current();
  lc.platforms = std::move(platforms);
  lc.age = std::move(age);
  lc.out = &out;
  const auto env = projectEnv(cfg, projectDir);
  const auto hints = programHints(recipes);
  if (names == nullptr) {
    for (const auto& r : checker::CheckTools(cfg, env, projectDir, hints)) {
      if (!r.Installed.empty()) lc.seen[r.Name] = r.Installed;
    }
  } else {
    for (std::size_t i = 0; i < cfg.Tools.size(); ++i) {
      if (!names->contains(cfg.Tools[i].Name)) continue;
      const auto r = checker::checkTool(cfg, env, projectDir, i, hints);
      if (!r.Installed.empty()) lc.seen[r.Name] = r.Installed;
    }
  }
  if (provider) lc.providerSeen = probedVersion(cfg.Provider, env, projectDir);
  return lc;
}

// The lines of `b` that are not in `a` and those of `a` not in `b`, in the order of a line diff
// (longest common subsequence): "- " for a line only the old text has, "+ " for the new.
std::vector<std::string> lineDiff(std::string_view a, std::string_view b) {
  const auto la = split(a, "\n"), lb = split(b, "\n");
  const std::size_t n = la.size(), m = lb.size();
  std::vector<std::vector<int>> common(n + 1, std::vector<int>(m + 1, 0));
  for (std::size_t i = n; i-- > 0;) {
    for (std::size_t j = m; j-- > 0;) {
      common[i][j] = la[i] == lb[j] ? common[i + 1][j + 1] + 1 : std::max(common[i + 1][j], common[i][j + 1]);
    }
  }
  std::vector<std::string> out;
  std::size_t i = 0, j = 0;
  while (i < n || j < m) {
    if (i < n && j < m && la[i] == lb[j]) {
      ++i, ++j;
    } else if (i < n && (j == m || common[i + 1][j] >= common[i][j + 1])) {
      out.push_back("- " + la[i++]);
    } else {
      out.push_back("+ " + lb[j++]);
    }
  }
  // split() leaves an empty last piece after the final line feed of both texts.
  std::erase_if(out, [](const std::string& l) { return l == "+ " || l == "- "; });
  return out;
}

Result<installer::RecipeTable> recipes(const Context& ctx) {
  auto table = installer::LoadRecipesWithRemote(resolveRecipesURL(ctx.flags.recipesURL));
  if (!table) return fail(wrap("loading recipes", table.error()));
  return table;
}

// Prints a written lock's outcome.
void reportWrite(Context& ctx, const fs::path& projectDir, bool existed, bool changed) {
  const std::string path = platform::pathText(lockfile::pathIn(projectDir));
  if (!changed) {
    ctx.out << fmt::format("{} is up to date\n", path);
  } else {
    ctx.out << fmt::format("{} {}\n", existed ? "Updated" : "Wrote", path);
  }
}

}  // namespace

Result<installer::ReleaseAge> releaseAge(Context& ctx) {
  installer::ReleaseAge age;
  if (auto env = platform::getEnv("VELK_MIN_RELEASE_AGE"); env && !env->empty()) {
    auto d = parseDuration(*env);
    if (!d) return fail(wrap("VELK_MIN_RELEASE_AGE", d.error()));
    age.min = *d;
    age.setting = std::string(trimSpace(*env));
    return age;
  }
  // A config.yaml velk cannot read holds no bindings either; the check goes on without it, and
  // so does this, but not silently: the user asked for a cooling-off period.
  auto user = userconfig::Load(account::ProviderNames());
  if (!user) {
    ctx.out << std::flush;
    ctx.err << "warning: min_release_age not read: " << safeText(user.error().message()) << "\n";
    return age;
  }
  if (!user->MinReleaseAge.empty()) {
    age.min = parseDuration(user->MinReleaseAge).value_or(std::chrono::seconds{0});
    age.setting = std::string(trimSpace(user->MinReleaseAge));
  }
  return age;
}

Result<bool> lockedInstall(const Context& ctx) {
  if (ctx.flags.installLocked) return true;
  const auto env = platform::getEnv("VELK_LOCKED");
  if (!env) return false;
  // A value velk does not read as yes or no is refused: taken as "no", a pipeline that meant
  // "yes" would install unlocked without a word.
  const std::string v = toLowerAscii(trimSpace(*env));
  if (v.empty() || v == "0" || v == "false" || v == "no" || v == "off") return false;
  if (v == "1" || v == "true" || v == "yes" || v == "on") return true;
  return fail(errorf("VELK_LOCKED={} is neither yes nor no: set 1, true, yes or on to install what velk.lock "
                     "fixes, or 0, false, no or off not to",
                     quote(*env)));
}

Result<lockfile::Lock> requireLock(const fs::path& projectDir) {
  auto lock = lockfile::read(projectDir);
  if (!lock) return fail(lock.error());
  if (!*lock) {
    return fail(errorf("{} not found in {} — run 'velk lock'", lockfile::kFileName, platform::pathText(projectDir)));
  }
  return std::move(**lock);
}

std::string providerVersion(const Project& p) { return probedVersion(p.cfg.Provider, p.env, p.runDir); }

void applyLock(Report& report, const lockfile::Lock& lock, const std::string& providerSeen) {
  if (lock.Provider && !lock.Provider->Version.empty()) {
    report.provider.Locked = lock.Provider->Version;
    if (report.provider.Ok && !providerSeen.empty() && !lockfile::sameVersion(providerSeen, lock.Provider->Version)) {
      report.provider.Ok = false;
      report.provider.Installed = providerSeen;
    }
  }
  for (auto& t : report.tools) {
    const lockfile::Entry* e = lock.tool(t.Name);
    if (e == nullptr || e->Version.empty()) continue;
    t.Locked = e->Version;
    if (!t.Installed.empty() && !lockfile::sameVersion(t.Installed, e->Version)) t.Ok = false;
  }
}

Result<void> pinLocked(Context& ctx, installer::Installer& inst, const Project& p, const lockfile::Lock& lock,
                       const installer::RecipeTable& table, const std::vector<std::string>& tools, bool provider) {
  std::vector<std::string> problems = lockfile::staleness(p.cfg, lock);
  if (problems.empty()) {
    auto plan = lockfile::planLocked(lock, tools, provider, table, installer::HostInfo::current());
    problems = std::move(plan.problems);
    for (auto& [name, pin] : plan.pins) inst.pin(name, std::move(pin));
  }
  if (problems.empty()) return {};
  ctx.out << std::flush;
  ctx.err << "velk.lock does not allow this install; nothing was changed:\n";
  for (const auto& problem : problems) ctx.err << "  " << safeText(problem) << "\n";
  ctx.err << "Run 'velk lock' to update velk.lock, or 'velk install' without --locked.\n";
  return fail(Error::exit(1));
}

Result<void> updateLockAfterEdit(Context& ctx, const fs::path& projectDir) {
  auto existing = lockfile::read(projectDir);
  if (!existing) return fail(existing.error());
  if (!*existing) return {};
  auto cfg = config::parseFile(projectDir / config::kFileName);
  if (!cfg) return fail(cfg.error());
  auto table = recipes(ctx);
  if (!table) return fail(table.error());
  auto age = releaseAge(ctx);
  if (!age) return fail(age.error());

  // Only what velk.yaml changed is resolved, so only those tools are probed.
  std::set<std::string> names;
  for (const auto& t : cfg->Tools) {
    const lockfile::Entry* e = (*existing)->tool(t.Name);
    if (e == nullptr || e->Constraint != t.Version) names.insert(t.Name);
  }
  const bool provider = !(*existing)->Provider || (*existing)->Provider->Name != cfg->Provider;
  auto lc = contextFor(ctx.out, *cfg, projectDir, *table, (*existing)->Platforms, std::move(*age), &names, provider);
  auto lock = lockfile::resolve(*cfg, lc, &**existing);
  if (!lock) return fail(wrap("updating velk.lock", lock.error()));
  auto changed = lockfile::write(projectDir, *lock);
  if (!changed) return fail(changed.error());
  if (*changed) reportWrite(ctx, projectDir, true, true);
  ctx.out << std::flush;
  return {};
}

Result<void> runLock(Context& ctx, const Args&) {
  const auto cwd = workingDirectory();
  if (!cwd) return fail(cwd.error());
  auto project = openProject(ctx, *cwd, ctx.flags.account, AccountStep::NameOnly);
  if (!project) return fail(project.error());
  const fs::path& dir = project->dir;

  auto existing = lockfile::read(dir);
  if (!existing) return fail(existing.error());
  if (ctx.flags.lockCheck && !*existing) {
    ctx.out << fmt::format("{} is missing — run 'velk lock'\n", lockfile::kFileName);
    return fail(Error::exit(1));
  }

  std::vector<std::string> platforms = lockfile::defaultPlatforms();
  if (!ctx.flags.lockPlatforms.empty()) {
    auto asked = lockfile::parsePlatforms(ctx.flags.lockPlatforms);
    if (!asked) return fail(asked.error());
    platforms = std::move(*asked);
  } else if (*existing) {
    platforms = (*existing)->Platforms;
  }
  auto table = recipes(ctx);
  if (!table) return fail(table.error());
  auto age = releaseAge(ctx);
  if (!age) return fail(age.error());

  auto lc = contextFor(ctx.out, project->cfg, dir, *table, std::move(platforms), std::move(*age), nullptr, true);
  auto lock = lockfile::resolve(project->cfg, lc);
  if (!lock) return fail(wrap("locking", lock.error()));

  if (!ctx.flags.lockCheck) {
    auto changed = lockfile::write(dir, *lock);
    if (!changed) return fail(changed.error());
    reportWrite(ctx, dir, existing->has_value(), *changed);
    return {};
  }

  bool current = true;
  if (const auto stale = lockfile::staleness(project->cfg, **existing); !stale.empty()) {
    current = false;
    ctx.out << fmt::format("{} is stale against {}:\n", lockfile::kFileName, config::kFileName);
    for (const auto& s : stale) ctx.out << "  " << safeText(s) << "\n";
  }
  auto text = platform::readInputFile(lockfile::pathIn(dir));
  if (!text) return fail(text.error());
  if (const auto diff = lineDiff(*text, lockfile::Marshal(*lock)); !diff.empty()) {
    current = false;
    ctx.out << fmt::format("{} would change:\n", lockfile::kFileName);
    for (const auto& line : diff) ctx.out << "  " << safeText(line) << "\n";
  }
  if (!current) {
    ctx.out << "Run 'velk lock' to update it.\n";
    return fail(Error::exit(1));
  }
  ctx.out << fmt::format("{} is up to date\n", lockfile::kFileName);
  return {};
}

}  // namespace velk::cmd
