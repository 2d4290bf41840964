#pragma once
// The executable search along a PATH value, done without touching velk's own environment.

#include <string>
#include <string_view>

#include "base/error.h"
#include "platform/env.h"

namespace velk::platform {

// A name containing "/" is tried as it is. Otherwise each absolute directory of `searchPath`
// (split at ':'; empty and relative entries skipped, the working directory never searched) is
// tried in order. A hit is a regular file with an execute bit. Errors are NotFound:
// "exec: %q: executable file not found in $PATH".
Result<std::string> lookPath(std::string_view name, std::string_view searchPath);

// The same search along the PATH entry of `env` (no entry: an empty search path), or along
// velk's own PATH when env is nullopt.
Result<std::string> lookPathIn(std::string_view name, const std::optional<EnvList>& env);

}  // namespace velk::platform
