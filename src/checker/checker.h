#pragma once
// Whether the provider and every tool of a project are installed at acceptable versions: each
// program is looked up on PATH (the project's shims first in an isolated project), asked for its
// version, and the version matched against the project's constraint.

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "config/config.h"
#include "display/display.h"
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

// One version probe: `program arg` with no input, standard output captured (standard error into
// it with errIntoOut, else dropped), in a process group of its own, for at most
// versionProbeTimeout(). Fails only when the program cannot be started.
Result<platform::RunResult> runVersionProbe(const std::string& program, std::string_view arg,
                                            const std::optional<platform::EnvList>& env, bool errIntoOut);

class Checker {
 public:
  // A checker that never looks at a shim directory.
  static Checker New(config::Config cfg);
  // A checker for the project in `projectDir`; its shim directory comes first on PATH when the
  // project is isolated.
  static Checker NewWithProjectDir(config::Config cfg, std::filesystem::path projectDir);

  // The provider is only looked up, never run.
  display::CheckResult CheckProvider() const;
  // One result per tool, in file order. The probes run side by side (RunBounded); one tool's
  // version arguments are still tried one after another.
  std::vector<display::CheckResult> CheckTools() const;
  // The result for the tool at `index` of the tools list.
  display::CheckResult CheckTool(std::size_t index) const;

  const config::Config& config() const { return cfg_; }
  const std::filesystem::path& projectDir() const { return projectDir_; }

 private:
  Checker(config::Config cfg, std::filesystem::path projectDir)
      : cfg_(std::move(cfg)), projectDir_(std::move(projectDir)) {}

  display::CheckResult checkBinary(const std::string& name, const std::string& constraint) const;
  // The shim directory to search first, or empty.
  std::filesystem::path resolvePath() const;

  config::Config cfg_;
  std::filesystem::path projectDir_;
};

}  // namespace velk::checker
