#include "checker/account_check.h"

#include <fmt/format.h>

namespace velk::checker {

AccountResult CheckAccount(const std::string& name, const Result<account::Resolved>& account) {
  const auto outcome = [&](std::string detail, bool ok) { return AccountResult{name, std::move(detail), ok}; };
  if (!account) return outcome(account.error().message(), false);
  const account::Resolved& a = *account;

  if (a.isLegacy()) {
    if (auto reason = account::unusable(a)) return outcome(*reason, false);
    return outcome(a.Record.Provider + " (legacy)", true);
  }
  const account::Adapter* adapter = a.ProviderAdapter;
  if (adapter == nullptr || !adapter->Identity) return outcome(a.Record.Provider, true);
  if (!a.ProfileEnv) return outcome(a.ProfileEnv.error().message(), false);
  const auto identity = adapter->Identity(a.ProfileRoot, *a.ProfileEnv, a.Record);
  if (!identity) return outcome("identity check failed: " + identity.error().message(), false);
  if (identity->LoggedIn) return outcome(identity->Label, true);
  return outcome(fmt::format("not logged in — run 'velk account login {}'", name), false);
}

}  // namespace velk::checker
