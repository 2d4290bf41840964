#pragma once
// Provider adapters: for each provider, the layout of a credential profile, the variables that
// point the provider program at it, the inherited variables that would override or leak another
// login, the identity probe and the login command. The table is the only place where providers
// differ in the account code.

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "account/account.h"
#include "account/env.h"
#include "account/probe.h"
#include "base/error.h"

namespace velk::account {

struct Adapter {
  using EnvFn = std::function<Result<EnvList>(const std::filesystem::path& root, const Account&)>;
  using PrepareFn = std::function<Result<void>(const std::filesystem::path& root, const Account&)>;
  using IdentityFn = std::function<Result<velk::account::Identity>(
      const std::filesystem::path& root, const EnvList& env, const Account&)>;
  using LoginArgvFn =
      std::function<std::vector<std::string>(const std::filesystem::path& root, const Account&)>;

  std::string Provider;
  std::vector<std::string> Dirs;  // created inside the profile root, in order
  EnvFn Env;                      // always present
  std::vector<std::string> Scrub;
  PrepareFn Prepare;    // may be empty
  IdentityFn Identity;  // may be empty
  LoginArgvFn LoginArgv;  // always present; never returns an empty vector
};

// The adapter table, keyed by provider name; built on first use and read-only afterwards.
const std::map<std::string, Adapter, std::less<>>& Adapters();
// The provider's adapter, or nullptr when it has none.
const Adapter* FindAdapter(std::string_view provider);

// Creates the profile root, the provider's sub-directories (0700) and runs its preparation.
// Existing directories and files are left alone, so it may run again for the same account.
Result<void> CreateProfile(const std::string& name, const Account& account);

// The environment of a child acting for the account: `base` without the adapter's scrubbed
// names, with the adapter's variables replaced in place or appended.
Result<EnvList> BuildEnv(const Adapter& adapter, const std::filesystem::path& root,
                         const EnvList& base, const Account& account);

// Creates a directory with missing parents, mode 0700: "creating DIR: CAUSE" on failure.
Result<void> mkdirProfile(const std::filesystem::path& dir);
// Writes "config.toml" in the codex directory unless something is already there.
Result<void> seedCodexConfig(const std::filesystem::path& codexDir);

// The seeded Codex configuration: keep the login in a file inside the profile rather than in a
// store that all accounts share.
inline constexpr std::string_view kCodexConfig = "cli_auth_credentials_store = \"file\"\n";

}  // namespace velk::account
