#pragma once
// Starting the provider of a checked project, and the check-and-launch flow of `velk` and
// `velk start`.

#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "cmd/context.h"
#include "cmd/open_project.h"
#include "display/display.h"

namespace velk::cmd {

// The environment the project's provider runs in: the project's (nullopt: velk's own, or with
// the project's shims first on PATH when isolated), made the account's when one is in play, with
// the file's `env:` variables set last. Callers have the file trusted for those first.
// `velk exec` and `velk env` give the same one to other programs.
// Errors: the account's, as "applying account \"name\": ...".
Result<std::optional<platform::EnvList>> finishedEnv(const Project& p);

// Hands the run to the project's provider with the file's args and then `runArgs` (the user's own
// for this run, after "--", passed as they are) in the finished environment: the project's
// (shims first when isolated) made the account's when one is in play, then the file's `env:`.
// The file must be trusted for what it asks (requireTrust): a refusal prints "All checks
// passed!" after an empty line and returns exit status 1. Otherwise `announce` ("All checks
// passed! Launching provider...") is printed after an empty line, just before the launch. It runs
// in `workDir` (nullopt: velk's own working directory); its exit status is the run's
// (launcher::Launch). Returns the launcher's error ("provider \"x\" not found in PATH", the start
// failure, an Exit error with the provider's non-zero status) or the account's, as "applying
// account \"name\": ...".
Result<void> launchProvider(Context& ctx, const Project& p, const std::vector<std::string>& runArgs,
                            const std::optional<std::filesystem::path>& workDir, std::string_view announce,
                            display::Colour colour);

// The check of the project found from `start` (with `accountFlag`, the --account value), its
// report and verdict, and when everything passes the launch in `workDir` with `runArgs`.
Result<void> checkAndLaunch(Context& ctx, const std::filesystem::path& start, std::string_view accountFlag,
                            const std::vector<std::string>& runArgs,
                            const std::optional<std::filesystem::path>& workDir);

}  // namespace velk::cmd
