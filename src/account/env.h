#pragma once
// Editing environment lists for processes that act for an account. Names compare as the
// platform compares them (platform::sameEnvName); no function changes the list it is given.

#include <string>
#include <string_view>
#include <vector>

#include "platform/env.h"

namespace velk::account {

using platform::EnvList;

// The list without the entries named in `names` (an entry without "=" is named in full); a name
// "*SUFFIX" stands for every name that ends in SUFFIX and is longer than it.
EnvList scrubEnv(const EnvList& env, const std::vector<std::string>& names);
// platform::setEnvVar for each "NAME=value" entry in order (every inherited copy of the name
// goes); entries without "=" are skipped.
EnvList mergeEnvKV(const EnvList& env, const std::vector<std::string>& entries);
// The value of the first NAME= entry, or "" when there is none.
std::string envValue(const EnvList& env, std::string_view name);

}  // namespace velk::account
