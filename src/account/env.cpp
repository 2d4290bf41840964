/*
 * Builds changed copies of an environment list by handing exact names to the platform functions
 * and doing only the suffix patterns and the splitting of NAME=value text here.
 */
#include "account/env.h"

#include <algorithm>

namespace velk::account {

EnvList scrubEnv(const EnvList& env, const std::vector<std::string>& names) {
  std::vector<std::string> exact;
  std::vector<std::string_view> suffixes;
  for (const auto& n : names) {
    if (n.starts_with('*')) {
      // A lone "*" leaves an empty suffix, which every non-empty name matches.
      suffixes.push_back(std::string_view(n).substr(1));
    } else {
      exact.push_back(n);
    }
  }
  EnvList out = platform::unsetEnvVars(env, exact);
  if (suffixes.empty()) return out;
  std::erase_if(out, [&](const std::string& entry) {
    const std::string_view name = platform::envEntryName(entry);
    return std::any_of(suffixes.begin(), suffixes.end(), [&](std::string_view suffix) {
      // The size test must come first, or the subtraction would wrap for short names.
      return name.size() > suffix.size() && platform::sameEnvName(name.substr(name.size() - suffix.size()), suffix);
    });
  });
  return out;
}

EnvList mergeEnvKV(const EnvList& env, const std::vector<std::string>& entries) {
  EnvList out = env;
  for (const auto& entry : entries) {
    // Splits at the first "=", so "A=b=c" sets A to "b=c".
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
