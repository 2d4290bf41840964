#include "checker/account_check.h"

#include <fmt/format.h>

#include "account/account.h"
#include "account/adapter.h"
#include "base/quote.h"
#include "platform/env.h"

namespace velk::checker {

namespace {

display::CheckResult outcome(const std::string& name, std::string detail, bool ok) {
  return display::CheckResult{.Name = name, .Required = "", .Installed = std::move(detail), .Ok = ok, .Found = false};
}

}  // namespace

display::CheckResult CheckAccount(const std::string& name, const std::string& provider) {
  if (name.empty()) return outcome("", "", true);

  const auto acct = account::Get(name);
  if (!acct) return outcome(name, acct.error().message(), false);

  // A mismatch is reported before any profile or identity work: probing another provider's
  // login would only produce a misleading detail.
  if (acct->Provider != provider) {
    return outcome(name,
                   fmt::format("configured for provider {}, but velk.yaml provider is {}",
                               quote(acct->Provider), quote(provider)),
                   false);
  }

  if (!account::IsProfileBased(name, *acct)) {
    if (acct->Provider == "copilot") {
      return outcome(name,
                     fmt::format("uses the removed 'gh auth switch' method — re-add without --user to get "
                                 "a credential profile, then run 'velk account login {}'",
                                 name),
                     false);
    }
    return outcome(name, acct->Provider + " (legacy)", true);
  }

  const account::Adapter* adapter = account::FindAdapter(acct->Provider);
  if (adapter == nullptr || !adapter->Identity) return outcome(name, acct->Provider, true);

  const auto root = account::ProfileDir(name, *acct);
  if (!root) return outcome(name, root.error().message(), false);
  const auto env = account::BuildEnv(*adapter, *root, platform::currentEnvironment(), *acct);
  if (!env) return outcome(name, env.error().message(), false);
  const auto identity = adapter->Identity(*root, *env, *acct);
  if (!identity) return outcome(name, "identity check failed: " + identity.error().message(), false);
  if (identity->LoggedIn) return outcome(name, identity->Label, true);
  return outcome(name, fmt::format("not logged in — run 'velk account login {}'", name), false);
}

}  // namespace velk::checker
