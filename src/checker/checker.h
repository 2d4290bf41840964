#pragma once
// Whether the provider and every tool of a project are installed at acceptable versions: each
// program is looked up on the PATH of the environment given, asked for its version, and the
// version matched against the project's constraint.

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <map>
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
// one argument would hang on the next, so a probe that timed out is not tried again with
// another argument.
//
// The limit is wall time, and a probe shares the processors with the probes beside it: a JVM or
// BEAM program that answers alone in two seconds may need far more when dozens start at once on
// two cores. So a probe that ran out of time while other probes ran beside it is asked once more,
// alone (no other probe runs until it ends), with the full limit: only a program that cannot
// answer within the limit on a machine to itself reads as hung.
inline constexpr std::chrono::milliseconds kVersionProbeTimeout{20000};

// kVersionProbeTimeout, or a shorter limit in milliseconds from VELK_TEST_VERSION_PROBE_TIMEOUT_MS.
// That variable is a test hook, so that tests of hung tools need not wait the full limit; it can
// only shorten the limit, never lift it.
std::chrono::milliseconds versionProbeTimeout();

// One version probe: `program args...` in `dir` (nullopt: velk's working directory) with no
// input, standard output captured (standard error into it with errIntoOut, else dropped), in a
// process group of its own, for at most versionProbeTimeout() (asked again alone, as above, when
// it ran out of time beside other probes). Fails only when the program cannot be started.
Result<platform::RunResult> runVersionProbe(const std::string& program, const std::vector<std::string>& args,
                                            const std::optional<platform::EnvList>& env, bool errIntoOut,
                                            const std::optional<std::filesystem::path>& dir);

// What a check says of a name from velk.yaml that is a path ("./evil.sh"): a path would run a
// file of the project, so such a name is never looked up, let alone run.
inline constexpr std::string_view kToolPathProblem = "a tool name is a program name, not a path";
inline constexpr std::string_view kProviderPathProblem = "a provider name is a program name, not a path";
// What the recipe catalogue knows of a tool's program. Every field may be empty.
struct ProgramHint {
  // Names the tool's program carries when a package installs it under another name than the
  // tool's (Debian's fd-find installs fdfind): searched after the tool's own name.
  std::vector<std::string> otherNames;
  // The arguments that make the program print its version ("-V"; "version", "--client"). When
  // given they are the only ones tried, and an answer that holds a version counts even when the
  // program exits non-zero (kubectl without a cluster).
  std::vector<std::string> versionArgs;
};
// Tool name → what the catalogue knows of it.
using ProgramHints = std::map<std::string, ProgramHint, std::less<>>;
// What `hints` know of `tool`; an empty hint when nothing.
const ProgramHint& hintFor(const ProgramHints& hints, std::string_view tool);

// When the catalogue names no version argument, these are tried in order, the next only when a
// program exits non-zero or cannot be started. Chosen from what 110 real programs do (the table
// in the unit tests): "--version" answers for almost all; of those it fails for, "-V" answers for
// tmux, ssh, socat and jo, and starts nothing for the rest. "-v" is not tried: many programs read
// it as "verbose" and start working (tmux starts a server and writes tmux-*.log files where it
// runs, vim opens an editor). Nor is "version": ant runs a build target of that name, ssh
// connects to a host of that name, dig asks DNS for it, editors open a file of that name; the
// tools whose version is a subcommand (go, kubectl, openssl, ...) have it in the catalogue.
inline constexpr const char* kBlindVersionArgs[] = {"--version", "-V"};

// Asks `program` (found for the tool `tool`) for its version as the check does: the catalogue's
// arguments when it gives them, else the blind sequence; the version is read with
// semver::ExtractToolVersion, the tool's and the program's names preferred.
VersionAnswer askVersion(const std::string& tool, const std::string& program, const ProgramHint& hint,
                         const std::optional<platform::EnvList>& env, const std::optional<std::filesystem::path>& dir);

// The one probe of a program: found as the check finds it, asked as the check asks it. The check
// keeps the answer in its result (CheckResult::Answer), so that doctor explains a result from
// the probe that made it instead of asking the program again; `velk add` reads a new tool's
// version with it.
struct Probe {
  std::optional<std::string> program;  // the program found, or nullopt
  VersionAnswer answer;                // empty when nothing was found
};
Probe probe(const std::string& tool, const ProgramHint& hint, const std::optional<platform::EnvList>& env,
            const std::optional<std::filesystem::path>& dir);

// The program of `tool` on the PATH of `env`: the tool's own name first, then the hint's other
// names; nullopt when none is found.
std::optional<std::string> findProgram(const std::string& tool, const ProgramHint& hint,
                                       const std::optional<platform::EnvList>& env);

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
                                    const std::optional<std::filesystem::path>& dir,
                                    const ProgramHints& hints = {});
// The result for the tool at `index` of the tools list of `cfg`.
CheckResult checkTool(const config::Config& cfg, const std::optional<platform::EnvList>& env,
                      const std::optional<std::filesystem::path>& dir, std::size_t index,
                      const ProgramHints& hints = {});

}  // namespace velk::checker
