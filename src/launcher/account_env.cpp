#include "launcher/account_env.h"

namespace velk::launcher {

// Accounts are not wired in yet: the environment goes through unchanged.
Result<EnvList> applyAccount(const std::string&, const std::string&, const EnvList& env) { return env; }

}  // namespace velk::launcher
