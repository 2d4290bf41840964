#pragma once
// The account line of the check: whether the account in play exists, belongs to the project's
// provider and, when it has a credential profile, is logged in. The account itself is resolved
// once by the caller (account::Resolve); this only judges the result and runs the identity probe.

#include <string>

#include "account/resolve.h"
#include "base/error.h"
#include "checker/result.h"

namespace velk::checker {

// The result for account `name`, whose resolution gave `account`. Never fails: every failure is
// a failing result. Changes nothing; the identity probe may run the provider's own programs.
AccountResult CheckAccount(const std::string& name, const Result<account::Resolved>& account);

}  // namespace velk::checker
