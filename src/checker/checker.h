#pragma once
// Whether the provider and every tool of a project are installed at acceptable versions: each
// program is looked up on the PATH of the environment given, asked for its version, and the
// version matched against the project's constraint.

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "config/config.h"
#include "checker/result.h"
#include "platform/env.h"
#include "platform/process.h"

namespace velk::checker {

// How long one version probe (the check's and `velk add`'s) may run. Real programs hang on
// "--version" (an update check without network, a prompt): past this the program and everything
// it started are killed, and the tool reads as found without a version. A program that hung on
// one argument would hang on the next, so a probe that timed out is not tried again.
inline constexpr std::chrono::milliseconds kVersionProbeTimeout{20000};

// kVersionProbeTimeout, or a shorter limit in milliseconds from VELK_TEST_VERSION_PROBE_TIMEOUT_MS.
// That variable is a test hook, so that tests of hung tools need not wait the full limit; it can
// only shorten the limit, never lift it.
std::chrono::milliseconds versionProbeTimeout();

// One version probe: `program arg` in `dir` (nullopt: velk's working directory) with no input,
// standard output captured (standard error into it with errIntoOut, else dropped), in a process
// group of its own, for at most versionProbeTimeout(). Fails only when the program cannot be
// started.
Result<platform::RunResult> runVersionProbe(const std::string& program, std::string_view arg,
                                            const std::optional<platform::EnvList>& env, bool errIntoOut,
                                            const std::optional<std::filesystem::path>& dir);

// What a check says of a name from velk.yaml that is a path ("./evil.sh"): a path would run a
// file of the project, so such a name is never looked up, let alone run.
inline constexpr std::string_view kToolPathProblem = "a tool name is a program name, not a path";
inline constexpr std::string_view kProviderPathProblem = "a provider name is a program name, not a path";

// The provider of `cfg`, looked up on the PATH of `env` (nullopt: velk's own environment); it is
// never run.
CheckResult CheckProvider(const config::Config& cfg, const std::optional<platform::EnvList>& env);

// One result per tool of `cfg`, in file order: each looked up on the PATH of `env` and its
// version probed inside `env`, in `dir` (the directory the run is in: a version manager's shim
// answers for the directory it is started in; nullopt: velk's working directory). Whether a
// project is isolated is decided before: an isolated project's `env` has its shims first on
// PATH. The probes run side by side (runBounded); one tool's version arguments are still tried
// one after another.
std::vector<CheckResult> CheckTools(const config::Config& cfg, const std::optional<platform::EnvList>& env,
                                    const std::optional<std::filesystem::path>& dir);
// The result for the tool at `index` of the tools list of `cfg`.
CheckResult checkTool(const config::Config& cfg, const std::optional<platform::EnvList>& env,
                      const std::optional<std::filesystem::path>& dir, std::size_t index);

}  // namespace velk::checker
