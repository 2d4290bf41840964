#include "checker/checker.h"

#include <atomic>
#include <charconv>
#include <mutex>
#include <shared_mutex>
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

// The OS's reason at the end of a Resource error, as the report words it: "too many open files".
std::string resourceReason(const Error& e) {
  const std::string& m = e.message();
  const std::size_t colon = m.rfind(": ");
  std::string reason = colon == std::string::npos ? m : m.substr(colon + 2);
  if (!reason.empty() && reason[0] >= 'A' && reason[0] <= 'Z') reason[0] = static_cast<char>(reason[0] - 'A' + 'a');
  return reason;
}

// Every version probe holds the gate shared while its program runs; a probe asked again alone
// holds it exclusively, so that it gets the processors to itself.
std::shared_mutex probeGate;
std::atomic<std::size_t> probesRunning{0};
std::atomic<std::uint64_t> probesStarted{0};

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

Result<platform::RunResult> runVersionProbe(const std::string& program, const std::vector<std::string>& args,
                                            const std::optional<platform::EnvList>& env, bool errIntoOut,
                                            const std::optional<std::filesystem::path>& dir) {
  platform::RunOptions o;
  o.argv = {program};
  o.argv.insert(o.argv.end(), args.begin(), args.end());
  o.env = env;
  o.cwd = dir;
  o.in = platform::Stream::Null;
  o.out = platform::Stream::Capture;
  o.err = errIntoOut ? platform::Stream::ToStdout : platform::Stream::Null;
  o.timeout = versionProbeTimeout();
  o.ownProcessGroup = true;

  bool beside = false;
  auto first = [&] {
    std::shared_lock shared(probeGate);
    const std::size_t before = probesRunning.fetch_add(1);
    const std::uint64_t mine = probesStarted.fetch_add(1) + 1;
    auto r = platform::run(o);
    // Another probe was running when this one started, or one started while it ran.
    beside = before > 0 || probesStarted.load() != mine;
    probesRunning.fetch_sub(1);
    return r;
  }();
  if (!first || !first->timedOut || !beside) return first;
  std::unique_lock alone(probeGate);
  return platform::run(o);
}

std::optional<std::string> findProgram(const std::string& tool, const ProgramHint& hint,
                                       const std::optional<platform::EnvList>& env) {
  if (auto program = platform::lookPathIn(tool, env)) return *program;
  for (const auto& name : hint.otherNames) {
    if (auto program = platform::lookPathIn(name, env)) return *program;
  }
  return std::nullopt;
}

Probe probe(const std::string& tool, const ProgramHint& hint, const std::optional<platform::EnvList>& env,
            const std::optional<std::filesystem::path>& dir) {
  Probe p;
  p.program = findProgram(tool, hint, env);
  if (p.program) p.answer = askVersion(tool, *p.program, hint, env, dir);
  return p;
}

VersionAnswer askVersion(const std::string& tool, const std::string& program, const ProgramHint& hint,
                         const std::optional<platform::EnvList>& env, const std::optional<std::filesystem::path>& dir) {
  std::vector<std::string> names{tool};
  names.insert(names.end(), hint.otherNames.begin(), hint.otherNames.end());
  const auto read = [&](const std::string& output) {
    auto v = semver::ExtractToolVersion(trimSpace(output), names);
    return v ? *v : std::string();
  };

  VersionAnswer answer;
  std::vector<std::vector<std::string>> attempts;
  if (!hint.versionArgs.empty()) {
    attempts.push_back(hint.versionArgs);
  } else {
    for (const char* arg : kBlindVersionArgs) attempts.push_back({arg});
  }
  // One guard for every argument tried.
  const platform::ProbeBatch batch;
  for (auto& args : attempts) {
    auto r = runVersionProbe(program, args, env, /*errIntoOut=*/true, dir);
    // velk's own failure to start the probe (no descriptors, no processes): the program was
    // never asked, so nothing may be concluded about it.
    if (!r && r.error().is(ErrorKind::Resource)) {
      answer.error = resourceReason(r.error());
      return answer;
    }
    if (!r) continue;
    if (r->timedOut) {
      answer.args = std::move(args);
      answer.timedOut = true;
      return answer;
    }
    // A known argument is trusted: its answer counts when it holds a version, whatever the
    // exit status. A blind guess counts only when the program says it understood.
    std::string version = read(r->out);
    const bool known = !hint.versionArgs.empty();
    if (r->success() || (known && !version.empty() && r->signal == 0)) {
      answer.args = std::move(args);
      answer.output = std::move(r->out);
      answer.answered = true;
      answer.version = std::move(version);
      return answer;
    }
  }
  return answer;
}

namespace {

CheckResult checkBinary(const std::string& name, const std::string& constraint, const ProgramHint& hint,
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
  // see a half-changed PATH. A tool without a constraint is only looked up.
  const auto program = findProgram(name, hint, env);
  if (!program) return r;
  r.Found = true;
  r.Program = *program;
  if (constraint.empty()) {
    r.Ok = true;
    return r;
  }
  // A constraint velk cannot read can never be met: it is reported as such, with the version
  // found beside it.
  r.InvalidConstraint = !semver::ParseConstraint(constraint);

  r.Answer = askVersion(name, *program, hint, env, dir);
  if (!r.Answer.error.empty()) return couldNotRun(name, constraint, r.Answer.error);
  if (r.Answer.version.empty()) return r;
  r.Installed = r.Answer.version;
  const auto ok = semver::CheckConstraint(r.Installed, constraint);
  r.Ok = ok && *ok;
  return r;
}

}  // namespace

const ProgramHint& hintFor(const ProgramHints& hints, std::string_view tool) {
  static const ProgramHint kNone;
  const auto it = hints.find(tool);
  return it == hints.end() ? kNone : it->second;
}

CheckResult CheckProvider(const config::Config& cfg, const std::optional<platform::EnvList>& env) {
  return checkBinary(cfg.Provider, "", ProgramHint{}, env, std::nullopt, kProviderPathProblem);  // never run: no directory to run in
}

std::vector<CheckResult> CheckTools(const config::Config& cfg, const std::optional<platform::EnvList>& env,
                                    const std::optional<std::filesystem::path>& dir, const ProgramHints& hints) {
  std::vector<CheckResult> results(cfg.Tools.size());
  std::vector<std::function<void()>> jobs;
  for (std::size_t i = 0; i < results.size(); ++i) {
    jobs.push_back([&cfg, &env, &dir, &hints, &results, i] { results[i] = checkTool(cfg, env, dir, i, hints); });
  }
  runBounded(jobs, [&](std::size_t i, std::string_view what) {
    results[i] = couldNotRun(cfg.Tools[i].Name, cfg.Tools[i].Version, what);
  });
  return results;
}

CheckResult checkTool(const config::Config& cfg, const std::optional<platform::EnvList>& env,
                      const std::optional<std::filesystem::path>& dir, std::size_t index,
                      const ProgramHints& hints) {
  const auto& tool = cfg.Tools.at(index);
  return checkBinary(tool.Name, tool.Version, hintFor(hints, tool.Name), env, dir, kToolPathProblem);
}

}  // namespace velk::checker
