#pragma once
// Starting the provider of a checked project, and the check-and-launch flow of `velk` and
// `velk start`.

#include <filesystem>
#include <optional>
#include <string_view>

#include "base/error.h"
#include "cmd/open_project.h"

namespace velk::cmd {

// Runs the project's provider with its args (split at white space) in the finished environment:
// the project's (shims first when isolated) made the account's when one is in play. It runs in
// `workDir` (nullopt: velk's own working directory) and is waited for. Returns the launcher's
// error ("provider \"x\" not found in PATH", "exit status N", "signal: NAME") or the account's,
// as "applying account \"name\": ...".
Result<void> launchProvider(const Project& p, const std::optional<std::filesystem::path>& workDir);

// The check of the project found from `start` (with `accountFlag`, the --account value), its
// report and verdict, and when everything passes the launch in `workDir`.
Result<void> checkAndLaunch(const std::filesystem::path& start, std::string_view accountFlag,
                            const std::optional<std::filesystem::path>& workDir);

}  // namespace velk::cmd
