#pragma once
// The executable search along a PATH value, done without touching velk's own environment.

#include <string>
#include <string_view>

#include "base/error.h"
#include "platform/env.h"

namespace velk::platform {

// POSIX: a name containing "/" is tried as it is. Otherwise each absolute directory of
// `searchPath` (split at ':'; empty and relative entries skipped, the working directory never
// searched) is tried in order. A hit is a regular file with an execute bit.
//
// Windows: a name containing ':', '\' or '/' is tried only as it is; otherwise each absolute
// directory of `searchPath` (split at ';', the same skips) in order. In each place the name
// itself counts when it already ends in an executable extension and is an existing file that is
// not a directory; otherwise the name with each extension appended, in turn. The extensions are
// velk's own PATHEXT entries, lower-cased, "." put in front where missing; ".com", ".exe",
// ".bat", ".cmd" when PATHEXT is empty.
//
// Errors are NotFound: "exec: \"NAME\": executable file not found in $PATH".
Result<std::string> lookPath(std::string_view name, std::string_view searchPath);

// The same search along the first PATH entry of `env` (isPathEntry; no entry: an empty search
// path), or along velk's own PATH when env is nullopt.
Result<std::string> lookPathIn(std::string_view name, const std::optional<EnvList>& env);

}  // namespace velk::platform
