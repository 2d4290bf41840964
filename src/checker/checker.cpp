#include "checker/checker.h"

#include <charconv>
#include <cstdint>
#include <functional>
#include <optional>
#include <system_error>

#include "base/strings.h"
#include "checker/parallel.h"
#include "platform/env.h"
#include "platform/filename.h"
#include "platform/lookpath.h"
#include "platform/process.h"
#include "semver/semver.h"

namespace velk::checker {
namespace {

// Tried in this order; the first that exits with status 0 supplies the output.
constexpr const char* kVersionArgs[] = {"--version", "-v", "version"};

// The output of the first version argument that succeeds, or nullopt; a probe that ran out of
// time ends the search. velk's own failure to start the probe (no descriptors, no processes)
// ends it too, as an error: the program was never asked.
Result<std::optional<std::string>> probeVersionOutput(const std::string& program,
                                                      const std::optional<platform::EnvList>& env,
                                                      const std::optional<std::filesystem::path>& dir) {
  for (const char* arg : kVersionArgs) {
    auto r = runVersionProbe(program, arg, env, /*errIntoOut=*/true, dir);
    if (!r && r.error().is(ErrorKind::Resource)) return fail(r.error());
    if (r && r->success()) return std::optional<std::string>(std::move(r->out));
    if (r && r->timedOut) break;
  }
  return std::optional<std::string>();
}

// The OS's reason at the end of a Resource error, as the report words it: "too many open files".
std::string resourceReason(const Error& e) {
  const std::string& m = e.message();
  const std::size_t colon = m.rfind(": ");
  std::string reason = colon == std::string::npos ? m : m.substr(colon + 2);
  if (!reason.empty() && reason[0] >= 'A' && reason[0] <= 'Z') reason[0] = static_cast<char>(reason[0] - 'A' + 'a');
  return reason;
}

}  // namespace

std::chrono::milliseconds versionProbeTimeout() {
  const auto hook = platform::getEnv("VELK_TEST_VERSION_PROBE_TIMEOUT_MS");
  if (!hook) return kVersionProbeTimeout;
  std::int64_t ms = 0;
  const auto [end, ec] = std::from_chars(hook->data(), hook->data() + hook->size(), ms);
  if (ec != std::errc() || end != hook->data() + hook->size() || ms <= 0 || ms >= kVersionProbeTimeout.count()) {
    return kVersionProbeTimeout;
  }
  return std::chrono::milliseconds(ms);
}

Result<platform::RunResult> runVersionProbe(const std::string& program, std::string_view arg,
                                            const std::optional<platform::EnvList>& env, bool errIntoOut,
                                            const std::optional<std::filesystem::path>& dir) {
  platform::RunOptions o;
  o.argv = {program, std::string(arg)};
  o.env = env;
  o.cwd = dir;
  o.in = platform::Stream::Null;
  o.out = platform::Stream::Capture;
  o.err = errIntoOut ? platform::Stream::ToStdout : platform::Stream::Null;
  o.timeout = versionProbeTimeout();
  o.ownProcessGroup = true;
  return platform::run(o);
}

namespace {

CheckResult checkBinary(const std::string& name, const std::string& constraint,
                        const std::optional<platform::EnvList>& env, const std::optional<std::filesystem::path>& dir,
                        std::string_view pathProblem) {
  CheckResult r;
  r.Name = name;
  r.Required = constraint;
  if (!platform::isProgramName(name)) {
    r.Problem = pathProblem;
    return r;
  }

  // The search runs on the list, and the probed program gets the same list (a tool may itself
  // start others): velk's own environment is never changed, so nothing else in the process can
  // see a half-changed PATH.
  const auto program = platform::lookPathIn(name, env);
  if (!program) return r;
  r.Found = true;
  if (constraint.empty()) {
    r.Ok = true;
    return r;
  }

  const auto probed = probeVersionOutput(*program, env, dir);
  if (!probed) return couldNotRun(name, constraint, resourceReason(probed.error()));
  const auto& output = *probed;
  if (!output) return r;
  const auto version = semver::ExtractVersion(trimSpace(*output));
  if (!version) return r;
  r.Installed = *version;
  // An invalid constraint fails the tool like an unmet one; the report shows the version found.
  const auto ok = semver::CheckConstraint(*version, constraint);
  r.Ok = ok && *ok;
  return r;
}

}  // namespace

CheckResult CheckProvider(const config::Config& cfg, const std::optional<platform::EnvList>& env) {
  return checkBinary(cfg.Provider, "", env, std::nullopt, kProviderPathProblem);  // never run: no directory to run in
}

std::vector<CheckResult> CheckTools(const config::Config& cfg, const std::optional<platform::EnvList>& env,
                                    const std::optional<std::filesystem::path>& dir) {
  std::vector<CheckResult> results(cfg.Tools.size());
  std::vector<std::function<void()>> jobs;
  for (std::size_t i = 0; i < results.size(); ++i) {
    jobs.push_back([&cfg, &env, &dir, &results, i] { results[i] = checkTool(cfg, env, dir, i); });
  }
  runBounded(jobs, [&](std::size_t i, std::string_view what) {
    results[i] = couldNotRun(cfg.Tools[i].Name, cfg.Tools[i].Version, what);
  });
  return results;
}

CheckResult checkTool(const config::Config& cfg, const std::optional<platform::EnvList>& env,
                      const std::optional<std::filesystem::path>& dir, std::size_t index) {
  const auto& tool = cfg.Tools.at(index);
  return checkBinary(tool.Name, tool.Version, env, dir, kToolPathProblem);
}

}  // namespace velk::checker
