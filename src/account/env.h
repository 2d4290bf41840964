#pragma once
// Editing environment lists for processes that act for an account. Names are compared exactly,
// letter case included; no function changes the list it is given.

#include <string>
#include <string_view>
#include <vector>

#include "platform/env.h"

namespace velk::account {

using platform::EnvList;

// The list without the entries named in `names` (an entry without "=" is named in full).
EnvList scrubEnv(const EnvList& env, const std::vector<std::string>& names);
// replaceEnvVar for each "NAME=value" entry in order; entries without "=" are skipped.
EnvList mergeEnvKV(const EnvList& env, const std::vector<std::string>& entries);
// The first NAME= entry replaced in place, or NAME=value appended when there is none.
EnvList replaceEnvVar(const EnvList& env, std::string_view name, std::string_view value);
// The value of the first NAME= entry, or "" when there is none.
std::string envValue(const EnvList& env, std::string_view name);

}  // namespace velk::account
