/*
 * Builds the environment a provider runs with for a chosen account. The account is looked up by
 * name and its provider compared with the project's; then a profile-based account is handed to its
 * adapter along with its profile directory, while another gets a single variable set. A failure at
 * any step returns an error and no environment.
 */
#include "launcher/account_env.h"

#include <fmt/format.h>

#include "account/adapter.h"
#include "base/quote.h"

namespace velk::launcher {

Result<EnvList> applyAccount(const std::string& accountName, const std::string& provider,
                             const EnvList& env) {
  auto acct = account::Get(accountName);
  if (!acct) return fail(acct.error());
  if (acct->Provider != provider) {
    return fail(errorf("account {} is configured for provider {}, but velk.yaml provider is {}",
                       quote(accountName), quote(acct->Provider), quote(provider)));
  }
  return accountEnv(accountName, env, *acct);
}

Result<EnvList> accountEnv(const std::string& name, const EnvList& env, const account::Account& acct) {
  // Tested before the provider names, so a profile-based claude, codex or copilot account never
  // reaches the legacy branches below.
  if (account::IsProfileBased(name, acct)) {
    const account::Adapter* adapter = account::FindAdapter(acct.Provider);
    if (adapter == nullptr) {
      return fail(errorf("provider {} does not support credential profiles", quote(acct.Provider)));
    }
    auto root = account::ProfileDir(name, acct);
    if (!root) return fail(root.error());
    return account::BuildEnv(*adapter, *root, env, acct);
  }

  // Legacy accounts only add their one variable: everything else of velk's environment, the
  // provider's own credential variables included, reaches the provider as it is.
  if (acct.Provider == "claude") {
    auto key = account::ResolveAPIKey(acct);
    if (!key) return fail(key.error());
    return replaceEnv(env, "ANTHROPIC_API_KEY", *key);
  }
  if (acct.Provider == "codex") return replaceEnv(env, "CODEX_HOME", acct.CodexHome);
  if (acct.Provider == "copilot") {
    // The name appears twice: quoted in the sentence, plain inside the command so that it reads as
    // typed.
    return fail(errorf("account {} uses the removed 'gh auth switch' method — re-add it without --user "
                       "(optionally with --token) to get an isolated credential profile, then run "
                       "'velk account login {}'",
                       quote(name), name));
  }
  return fail(errorf("unknown provider {} for account {}", quote(acct.Provider), quote(name)));
}

// An empty list is not the same as nullopt: it is used as given, and velk's own environment is not
// read.
EnvList replaceEnv(const std::optional<EnvList>& env, std::string_view name, std::string_view value) {
  return platform::setEnvVar(env ? *env : platform::currentEnvironment(), name, value);
}

}  // namespace velk::launcher
