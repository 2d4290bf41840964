#pragma once
// Starting the provider: with which environment, found where on that environment's PATH, and
// attached to velk's console until it ends.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "platform/env.h"

namespace velk::launcher {

// Made for one launch.
struct Launcher {
  // The account whose credential environment the provider runs in; empty: none.
  std::string AccountName;

  // LaunchWithEnv with velk's own environment.
  Result<void> Launch(const std::string& provider, const std::vector<std::string>& args) const;

  // Runs `provider` (looked up on the PATH of `env`; nullopt: velk's own environment) with
  // `args`, sharing velk's standard streams and working directory, and waits for it. While it
  // runs, velk ignores SIGINT and SIGQUIT so that Ctrl+C is the provider's to handle.
  // Errors: "applying account \"NAME\": ...", "provider \"NAME\" not found in PATH", the start failure,
  // "exit status N", "signal: NAME".
  Result<void> LaunchWithEnv(const std::string& provider, std::optional<platform::EnvList> env,
                             const std::vector<std::string>& args) const;
};

// velk's own environment with <projectDir>/.velk/shims put first on PATH (PATH added when
// velk has none), so that the project's tools shadow global ones for the provider and for
// everything it starts.
platform::EnvList IsolatedEnv(const std::filesystem::path& projectDir);

// The full path of `name` on the PATH of `env` (nullopt: velk's own PATH; no PATH entry: found
// nowhere). velk's own environment is not touched.
Result<std::string> lookPathInEnv(std::string_view name, const std::optional<platform::EnvList>& env);

}  // namespace velk::launcher
