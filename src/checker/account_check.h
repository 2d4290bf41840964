#pragma once
// The account line of the check: whether the account in play exists, belongs to the project's
// provider and, when it has a credential profile, is logged in. The account itself is resolved
// once by the caller (account::Resolve); this only judges the result and runs the identity probe.

#include <string>
#include <string_view>

#include "account/resolve.h"
#include "base/error.h"
#include "base/identity_policy.h"
#include "checker/result.h"

namespace velk::checker {

// The result for account `name`, whose resolution gave `account`. Never fails: every failure is
// a failing result. Changes nothing; the identity probe may run the provider's own programs.
// With a `policy`, a logged-in account passes only when what the provider reports matches it;
// an identity the provider does not report fails (the policy is never passed unconfirmed).
AccountResult CheckAccount(const std::string& name, const Result<account::Resolved>& account,
                           const IdentityPolicy& policy = {});

// Why `seen` (of `provider`) does not meet `policy`, or "" when it does.
std::string policyFailure(const IdentityPolicy& policy, const IdentitySeen& seen, std::string_view provider);

}  // namespace velk::checker
