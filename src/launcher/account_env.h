#pragma once
// The account step of a launch: the environment list that the provider would get, turned into
// the environment of the account in play. The launcher wraps its errors as
// "applying account %q: %w".

#include <string>

#include "base/error.h"
#include "platform/env.h"

namespace velk::launcher {

using platform::EnvList;

Result<EnvList> applyAccount(const std::string& accountName, const std::string& provider,
                             const EnvList& env);

}  // namespace velk::launcher
