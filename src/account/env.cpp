#include "account/env.h"

namespace velk::account {

EnvList scrubEnv(const EnvList& env, const std::vector<std::string>& names) {
  return platform::unsetEnvVars(env, names);
}

EnvList mergeEnvKV(const EnvList& env, const std::vector<std::string>& entries) {
  EnvList out = env;
  for (const auto& entry : entries) {
    const auto eq = entry.find('=');
    if (eq == std::string::npos) continue;
    out = platform::setEnvVar(std::move(out), std::string_view(entry).substr(0, eq),
                              std::string_view(entry).substr(eq + 1));
  }
  return out;
}

std::string envValue(const EnvList& env, std::string_view name) {
  return platform::envLookup(env, name).value_or("");
}

}  // namespace velk::account
