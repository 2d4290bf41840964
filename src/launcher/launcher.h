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

// Hands the run to `provider` (looked up on the PATH of `env`; nullopt: velk's own environment)
// with `args`, on velk's standard streams, in `workDir` (nullopt: velk's own working directory):
// see platform::handOver. On POSIX velk becomes the provider, so its exit status or the signal
// that ends it is the run's, and velk's signals are its own; on Windows velk waits and ends with
// the provider's exit code. A non-zero exit code comes back as an Exit error carrying it, with
// nothing printed: the provider has spoken for itself.
// Errors: "provider \"x\" not found in PATH", the start failure.
Result<void> Launch(const std::string& provider, std::optional<platform::EnvList> env,
                    const std::vector<std::string>& args,
                    const std::optional<std::filesystem::path>& workDir = std::nullopt);

}  // namespace velk::launcher
