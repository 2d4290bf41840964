#include "checker/account_check.h"

#include <fmt/format.h>

namespace velk::checker {

namespace {

std::string requirement(const IdentityPolicy& policy) { return emailsText(policy.Emails); }

}  // namespace

std::string policyFailure(const IdentityPolicy& policy, const IdentitySeen& seen, std::string_view provider) {
  if (!policy.Emails.empty()) {
    if (seen.Email.empty() && seen.Login.empty()) {
      return fmt::format("cannot confirm the identity: {} does not report who is signed in; this project requires {}",
                         provider, requirement(policy));
    }
    bool match = false;
    for (const auto& pattern : policy.Emails) {
      for (const std::string* who : {&seen.Email, &seen.Login}) {
        if (!who->empty() && emailMatches(pattern, *who)) match = true;
      }
    }
    if (!match) {
      return fmt::format("signed in as {}; this project requires {}", seen.Email.empty() ? seen.Login : seen.Email,
                         requirement(policy));
    }
  }
  if (!policy.Org.empty()) {
    if (seen.Org.empty() && seen.OrgName.empty()) {
      return fmt::format(
          "cannot confirm the organisation: {} does not report one; this project requires organisation {}", provider,
          policy.Org);
    }
    if (policy.Org != seen.Org && policy.Org != seen.OrgName) {
      return fmt::format("signed in to organisation {}; this project requires organisation {}",
                         seen.OrgName.empty() ? seen.Org : seen.OrgName, policy.Org);
    }
  }
  return {};
}

AccountResult CheckAccount(const std::string& name, const Result<account::Resolved>& account,
                           const IdentityPolicy& policy) {
  const auto outcome = [&](std::string detail, bool ok) { return AccountResult{name, std::move(detail), ok}; };
  if (!account) return outcome(account.error().message(), false);
  const account::Resolved& a = *account;
  // Without a probe nothing tells who the provider will be signed in as.
  const auto unconfirmable = [&](std::string_view why) {
    return outcome(fmt::format("cannot confirm the identity: {}; this project requires {}", why,
                               policy.Emails.empty() ? "organisation " + policy.Org : requirement(policy)),
                   false);
  };

  if (a.isLegacy()) {
    if (auto reason = account::unusable(a)) return outcome(*reason, false);
    if (!policy.empty()) return unconfirmable("a legacy account has no identity check");
    return outcome(a.Record.Provider + " (legacy)", true);
  }
  const account::Adapter* adapter = a.ProviderAdapter;
  if (adapter == nullptr || !adapter->Identity) {
    if (!policy.empty()) return unconfirmable(a.Record.Provider + " has no identity check");
    return outcome(a.Record.Provider, true);
  }
  if (!a.ProfileEnv) return outcome(a.ProfileEnv.error().message(), false);
  const auto identity = adapter->Identity(a.ProfileRoot, *a.ProfileEnv, a.Record, a.WorkDir);
  if (!identity) return outcome("identity check failed: " + identity.error().message(), false);
  if (!identity->LoggedIn) return outcome(fmt::format("not logged in — run 'velk account login {}'", name), false);
  AccountResult r = outcome(identity->Label, true);
  r.Seen = IdentitySeen{identity->Email, identity->Login, identity->Org, identity->OrgName};
  if (!policy.empty()) {
    if (std::string why = policyFailure(policy, *r.Seen, a.Record.Provider); !why.empty()) {
      r.Detail = std::move(why);
      r.Ok = false;
    }
  }
  return r;
}

}  // namespace velk::checker
