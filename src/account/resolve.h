#pragma once
// The account of a run, resolved once: the registry is read, the record matched against the
// project's provider, the adapter and profile root found and the provider's environment built in
// one place, so that the check and the launch see the same account and a credential command
// runs at most once per run.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "account/account.h"
#include "account/adapter.h"
#include "account/env.h"
#include "base/error.h"

namespace velk::account {

// A registered account of the project's provider, ready for the check and the launch.
struct Resolved {
  std::string Name;
  Account Record;
  const Adapter* ProviderAdapter = nullptr;  // nullptr: a provider without adapter
  // The credential-profile root; empty for a legacy account (no profile directory).
  std::filesystem::path ProfileRoot;
  // A profile account's environment, for its identity probe and its provider alike: `base`
  // pointed at the profile, built once by Resolve. A failure (a credential command that failed,
  // a provider without adapter) is kept here, for the check to show and the launch to refuse.
  // Unused for a legacy account.
  Result<EnvList> ProfileEnv = fail(Error("no credential profile"));
  // The environment Resolve started from.
  EnvList Base;
  // Where the account's credential command and identity probe run: the project's directory for
  // a project run; empty: velk's own working directory.
  std::filesystem::path WorkDir;

  bool isLegacy() const { return ProfileRoot.empty(); }
};

// Account `name` for a project of `provider`, on top of the environment `base` (velk's own, with
// the project's shims first when it is isolated).
// Errors: the registry's (e.g. "account \"x\" not found. Registered accounts: ..."),
// "configured for provider \"codex\", but velk.yaml provider is \"claude\"", the profile path's,
// "profile directory missing — run 'velk account login x'" (an account made with a profile whose
// directory is gone: it is not taken for a legacy one). Nothing is run for a legacy account:
// its credential command runs in providerEnv. Commands and probes run in `workDir`.
Result<Resolved> Resolve(const std::string& name, std::string_view provider, const EnvList& base,
                         const std::filesystem::path& workDir = {});

// The same for a record already read (`velk account status` and `login`, which name the account
// themselves and have no project provider to match). Nothing is run for a legacy account.
Result<Resolved> resolveRecord(const std::string& name, Account record, const EnvList& base,
                               const std::filesystem::path& workDir = {});

// Why the account cannot be used at all although it resolved (a legacy form that was removed),
// or nullopt. The text follows the account name, e.g. "uses the removed ...".
std::optional<std::string> unusable(const Resolved& account);

// The finished environment the provider is launched in: the profile environment, or `Base`
// without the provider's login variables and with the legacy account's one variable (running its
// credential command).
// Errors: "provider \"x\" does not support credential profiles", "unknown provider \"x\" for
// account \"y\"", "account \"y\" uses the removed ...", the credential command's.
Result<EnvList> providerEnv(const Resolved& account);

}  // namespace velk::account
