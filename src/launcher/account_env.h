#pragma once
// The account step of a launch: the environment list that the provider would get, turned into
// the environment of the account in play. A profile account gets its adapter's variables (and
// loses the inherited ones that would leak another login); a legacy account gets its one legacy
// variable. The launcher wraps every error here as "applying account \"NAME\": CAUSE".

#include <optional>
#include <string>
#include <string_view>

#include "account/account.h"
#include "base/error.h"
#include "platform/env.h"

namespace velk::launcher {

using platform::EnvList;

// Reads account `accountName` from the registry, refuses one registered for another provider
// than the project's `provider`, and returns accountEnv of it.
Result<EnvList> applyAccount(const std::string& accountName, const std::string& provider,
                             const EnvList& env);

// The environment of account `name` (record `account`) built from `env`.
Result<EnvList> accountEnv(const std::string& name, const EnvList& env, const account::Account& account);

// `env` (velk's own environment when nullopt) with NAME=value set by platform::setEnvVar: every
// inherited copy of the name goes, so none can win over velk's value at the child's start.
EnvList replaceEnv(const std::optional<EnvList>& env, std::string_view name, std::string_view value);

}  // namespace velk::launcher
