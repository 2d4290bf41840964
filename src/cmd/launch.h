#pragma once
// Starting the provider of a checked project: shared by the check flow, `start` and `install`.

#include <filesystem>

#include "base/error.h"
#include "config/config.h"

namespace velk::cmd {

// Runs cfg.Provider with cfg.Args (split at white space) in the account cfg.Account (empty:
// none), with the project's shims first on PATH when the project is isolated, and waits for it.
// The working directory stays velk's own. Returns the launcher's error: "provider \"NAME\" not found
// in PATH", "applying account \"NAME\": ...", "exit status N", "signal: NAME".
Result<void> launchProvider(const config::Config& cfg, const std::filesystem::path& projectDir);

}  // namespace velk::cmd
