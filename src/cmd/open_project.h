#pragma once
// Opening the project of a run: one upward search for velk.yaml, one reading of it, the account
// name in play and the environment the project's programs run in, each decided once here.

#include <filesystem>
#include <optional>
#include <string_view>

#include "account/resolve.h"
#include "base/error.h"
#include "cmd/context.h"
#include "config/config.h"
#include "installer/placed.h"
#include "platform/env.h"
#include "userconfig/userconfig.h"

namespace velk::cmd {

// velk's working directory, where a project run starts its search.
// Error: "getting current directory: getwd: <OS error>".
Result<std::filesystem::path> workingDirectory();

struct Project {
  // The directory the run is in, where the search started: velk's working directory, or the
  // project's own for `velk start`. The project's programs (its tools' probes, the provider)
  // run there, as they would for plain `velk` started in it.
  std::filesystem::path runDir;
  std::filesystem::path dir;   // the directory holding the project file
  std::filesystem::path file;  // the project file found
  // The parsed file, with Account already resolved to the account in play (empty: none).
  config::Config cfg;
  // The account the file itself names (cfg.Account before it was resolved): part of what trusting
  // the file covers.
  std::string fileAccount;
  // The SHA-256 of the file's bytes as read and parsed: what trusting the file records.
  std::string digest;
  // What tools are checked in and the provider starts from: nullopt for velk's own environment;
  // for an isolated project, velk's own with the project's shims first on PATH when velk placed
  // everything in them (see placed).
  std::optional<platform::EnvList> env;
  // An isolated project's .velk/shims and .velk/store against what velk placed there; empty for
  // other projects, whose shims are never used.
  installer::PlacedState placed{};
  // The account in play, resolved once for the check and the launch; nullopt: none in play, or
  // not asked for (AccountStep::NameOnly).
  std::optional<Result<account::Resolved>> account;
  // cfg.Account with where it came from.
  userconfig::AccountChoice accountChoice{};
  // Who the provider must be signed in as, and who said so.
  userconfig::IdentityChoice identity{};
};

// How far openProject takes the account: only its name (commands that look at the account
// themselves), or the whole account the check and the launch share.
enum class AccountStep { NameOnly, Resolve };

// Finds velk.yaml from `start` upwards and reads it (one search), prints the warnings of velk.yaml
// and then of ~/.velk/config.yaml on standard error, resolves the account name from
// `accountFlag` (the --account value), VELK_ACCOUNT, the user's bindings and the file, and
// decides isolation. Errors: those of the search and of reading and parsing the file, and
// "velk.yaml: env: NAME carries PROVIDER's login, ..." for a variable the account owns.
Result<Project> openProject(Context& ctx, const std::filesystem::path& start, std::string_view accountFlag,
                            AccountStep step = AccountStep::Resolve);

// The environment of the project in `dir` with record `cfg`: nullopt unless the project is
// isolated; then velk's own, with the project's shims first on PATH when `placed` (what
// installer::inspectPlaced found there) holds nothing foreign, so that its tools shadow global
// ones for the checks and for the provider and everything it starts. With anything foreign
// there the shims are left off PATH: velk runs no program of a project it did not place itself.
std::optional<platform::EnvList> projectEnv(const config::Config& cfg, const std::filesystem::path& dir,
                                            const installer::PlacedState& placed);
// The same, inspecting the project's shims and store first.
std::optional<platform::EnvList> projectEnv(const config::Config& cfg, const std::filesystem::path& dir);

}  // namespace velk::cmd
