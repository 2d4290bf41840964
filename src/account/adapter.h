#pragma once
// Provider adapters: for each provider, the layout of a credential profile, the variables that
// point the provider program at it, the inherited variables that would override or leak another
// login, the identity probe, the login command, and what is left of its legacy account form. The
// table is the only place where providers differ: no code outside it tells providers apart by
// name.

#include <filesystem>
#include <functional>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "account/account.h"
#include "account/env.h"
#include "account/probe.h"
#include "base/error.h"

namespace velk::account {

struct Adapter {
  // `workDir` is where a credential command runs (empty: velk's own working directory).
  using EnvFn = std::function<Result<EnvList>(const std::filesystem::path& root, const Account&,
                                              const std::filesystem::path& workDir)>;
  using PrepareFn = std::function<Result<void>(const std::filesystem::path& root, const Account&)>;
  // `workDir` is where the probe's programs run (empty: velk's own working directory).
  using IdentityFn = std::function<Result<velk::account::Identity>(
      const std::filesystem::path& root, const EnvList& env, const Account&, const std::filesystem::path& workDir)>;
  using LoginArgvFn =
      std::function<std::vector<std::string>(const std::filesystem::path& root, const Account&)>;
  using LegacyEnvFn =
      std::function<Result<EnvList>(const EnvList& base, const Account&, const std::filesystem::path& workDir)>;
  using LegacyDetailFn = std::function<std::string(const Account&)>;

  std::string Provider;
  std::vector<std::string> Dirs;  // created inside the profile root, in order
  EnvFn Env;                      // always present
  // Inherited variables that carry a login of this provider or move where it is kept: removed
  // from every program started for an account (probe, login, launch), legacy ones included, so
  // that nothing but the account decides who the provider is signed in as. An entry "*SUFFIX"
  // removes every name ending in SUFFIX.
  std::vector<std::string> Scrub;
  // The variable a profile account's credential command (`--command`) feeds: its output reaches
  // the provider there. Empty: the provider reads no secret velk could hand it, and `account
  // add` refuses --command for it.
  std::string CommandVar;
  // The variables a profile environment (Env) points at the profile: where the login is kept.
  std::vector<std::string> ProfileVars;
  // Entries of Scrub that choose a way of signing in rather than carry a login (claude's
  // CLAUDE_CODE_USE_BEDROCK): inherited, they are removed like the rest, but a project's `env:`
  // may set them, as a team states the cloud its assistant runs on.
  std::vector<std::string> Switches;
  PrepareFn Prepare;    // may be empty
  IdentityFn Identity;  // may be empty
  LoginArgvFn LoginArgv;  // always present; never returns an empty vector

  // A legacy account (no profile directory) only adds its one variable to `base`: everything
  // else, the provider's own credential variables included, reaches the provider as it is.
  // Empty: the provider never had a legacy form.
  LegacyEnvFn LegacyEnv;
  // Set when the provider's legacy form was removed: why such an account cannot be used, for
  // account NAME. The check fails on it and the launch refuses it.
  std::function<std::string(std::string_view name)> LegacyRemoved;
  // What `velk account list` shows of a legacy account in parentheses; empty: nothing.
  LegacyDetailFn LegacyDetail;
};

// The adapter table, keyed by provider name; built on first use and read-only afterwards.
const std::map<std::string, Adapter, std::less<>>& Adapters();
// The providers velk knows, in the table's order: the one list of them.
std::span<const std::string_view> ProviderNames();
// The provider's adapter, or nullptr when it has none.
const Adapter* FindAdapter(std::string_view provider);
// The provider whose login the variable `name` carries or locates (its Scrub, ProfileVars or
// CommandVar, Switches aside), for any provider in the table; nullptr for any other name. The
// account owns these: velk.yaml's `env:` may not set them.
const Adapter* LoginVariableOwner(std::string_view name);

// Creates the profile root, the provider's sub-directories (0700) and runs its preparation.
// Existing directories and files are left alone, so it may run again for the same account.
Result<void> CreateProfile(const std::string& name, const Account& account);

// The environment of a child acting for the account: `base` without the adapter's scrubbed
// names, with the adapter's variables replaced in place or appended. A credential command runs
// in `workDir` (empty: velk's own working directory).
Result<EnvList> BuildEnv(const Adapter& adapter, const std::filesystem::path& root,
                         const EnvList& base, const Account& account, const std::filesystem::path& workDir = {});

// Creates a directory with missing parents, mode 0700: "creating DIR: CAUSE" on failure.
Result<void> mkdirProfile(const std::filesystem::path& dir);
// Writes "config.toml" in the codex directory unless something is already there.
Result<void> seedCodexConfig(const std::filesystem::path& codexDir);

// The seeded Codex configuration: keep the login in a file inside the profile rather than in a
// store that all accounts share.
inline constexpr std::string_view kCodexConfig = "cli_auth_credentials_store = \"file\"\n";

}  // namespace velk::account
