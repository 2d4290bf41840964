#pragma once
// Starting the provider: with the finished environment it is given, found on that environment's
// PATH, and attached to velk's console until it ends.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "platform/env.h"

namespace velk::launcher {

// Runs `provider` (looked up on the PATH of `env`; nullopt: velk's own environment) with `args`,
// sharing velk's standard streams, in `workDir` (nullopt: velk's own working directory), and
// waits for it. While it runs, velk ignores SIGINT and SIGQUIT so that Ctrl+C is the provider's
// to handle.
// Errors: "provider \"x\" not found in PATH", the start failure, "exit status N", "signal: NAME".
Result<void> Launch(const std::string& provider, std::optional<platform::EnvList> env,
                    const std::vector<std::string>& args,
                    const std::optional<std::filesystem::path>& workDir = std::nullopt);

}  // namespace velk::launcher
