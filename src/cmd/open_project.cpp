/*
 * Turns a starting directory into the Project that the check and the launch read. openProject
 * finds and parses the file, refuses login variables, then settles the account name, the identity,
 * the isolation state and the environment. That order matters, since later steps read fields that
 * earlier ones filled in.
 */
#include "cmd/open_project.h"

#include <system_error>

#include "account/adapter.h"
#include "cmd/account_name.h"
#include "cmd/warnings.h"
#include "platform/file.h"
#include "platform/fileio.h"
#include "platform/sha256.h"
#include "state/paths.h"

#include <fmt/format.h>

namespace velk::cmd {

namespace fs = std::filesystem;

Result<fs::path> workingDirectory() {
  std::error_code ec;
  fs::path cwd = fs::current_path(ec);
  // The error_code overload does not throw, so a working directory that was deleted ends up here
  // as an ordinary error.
  if (ec) return fail(wrap("getting current directory", osError("getwd", ec.value())));
  return cwd;
}

std::optional<platform::EnvList> projectEnv(const config::Config& cfg, const fs::path& dir,
                                            const installer::PlacedState& placed) {
  if (!cfg.IsIsolated()) return std::nullopt;
  // The result is still engaged here, unlike the nullopt of a project that is not isolated.
  if (!placed.shimsUsable()) return platform::currentEnvironment();
  return platform::withDirFirstOnPath(state::projectShimDir(dir));
}

std::optional<platform::EnvList> projectEnv(const config::Config& cfg, const fs::path& dir) {
  // Tested before the call so that a project that is not isolated skips the inspection of its
  // shims and store.
  if (!cfg.IsIsolated()) return std::nullopt;
  return projectEnv(cfg, dir, installer::inspectPlaced(dir));
}

Result<Project> openProject(Context& ctx, const fs::path& start, std::string_view accountFlag, AccountStep step) {
  auto file = config::FindPath(start);
  if (!file) return fail(file.error());
  // Read once: the digest is of the very bytes parsed, which trust is about.
  auto data = platform::readInputFile(*file);
  if (!data) return fail(wrap(fmt::format("reading {}", platform::pathText(*file)), data.error()));
  auto cfg = config::Parse(*data);
  if (!cfg) return fail(cfg.error());
  printWarnings(ctx, cfg->Warnings);
  // The account decides who the provider is signed in as; a project's variables never do.
  for (const auto& [name, value] : cfg->Env) {
    if (const account::Adapter* owner = account::LoginVariableOwner(name)) {
      return fail(errorf("velk.yaml: env: {} carries {}'s login, which the account owns: remove it from velk.yaml "
                         "(an account gets its login with 'velk account login NAME')",
                         name, owner->Provider));
    }
  }

  // Copied now because cfg is moved from just below and cfg.Account is later overwritten with the
  // account in play.
  std::string fileAccount = cfg->Account;
  // Braced initialisers run left to right, so dir takes the parent path before file is moved from.
  // Swapping the two would read an emptied path.
  Project p{.runDir = start, .dir = file->parent_path(), .file = std::move(*file), .cfg = std::move(*cfg),
            .fileAccount = std::move(fileAccount), .digest = platform::sha256Hex(*data), .env = {}, .placed = {},
            .account = {}};
  p.accountChoice = resolveAccount(ctx, accountFlag, p.cfg.Provider, p.cfg.Account, p.dir);
  p.cfg.Account = p.accountChoice.Name;
  {
    // Read again rather than passed along: resolveAccount has printed its warnings already.
    const auto user = userconfig::Load(account::ProviderNames());
    // A user configuration that fails to load is passed as null, so it does not stop the project
    // from opening.
    p.identity = userconfig::resolveIdentity(user ? &*user : nullptr, p.dir, p.cfg.Identity);
  }
  // Must come before projectEnv, which decides from p.placed whether the shims go on PATH.
  if (p.cfg.IsIsolated()) p.placed = installer::inspectPlaced(p.dir);
  p.env = projectEnv(p.cfg, p.dir, p.placed);
  if (step == AccountStep::Resolve && !p.cfg.Account.empty()) {
    // A failed resolution is stored rather than returned: the project still opens, and
    // checkProject hands the failure to the account check.
    p.account = account::Resolve(p.cfg.Account, p.cfg.Provider, p.env ? *p.env : platform::currentEnvironment(), p.dir);
  }
  return p;
}

}  // namespace velk::cmd
