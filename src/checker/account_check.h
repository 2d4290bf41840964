#pragma once
// The account line of the check: whether the account in play exists, belongs to the project's
// provider and, when it has a credential profile, is logged in.

#include <string>

#include "display/display.h"

namespace velk::checker {

// The result for account `name` in a project whose provider is `provider`. The detail shown
// after the dash is in Installed. No account in play (empty name): every field empty and Ok, so
// no line is printed and the verdict is unaffected. Never fails: every failure is a failing
// result. Changes nothing; the identity probe may run the provider's own programs.
display::CheckResult CheckAccount(const std::string& name, const std::string& provider);

}  // namespace velk::checker
