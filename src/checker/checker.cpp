#include "checker/checker.h"

#include <charconv>
#include <cstdint>
#include <functional>
#include <optional>
#include <system_error>

#include "base/strings.h"
#include "checker/parallel.h"
#include "platform/env.h"
#include "platform/file.h"
#include "platform/lookpath.h"
#include "platform/process.h"
#include "semver/semver.h"
#include "state/paths.h"

namespace velk::checker {
namespace {

// Tried in this order; the first that exits with status 0 supplies the output.
constexpr const char* kVersionArgs[] = {"--version", "-v", "version"};

// The output of the first version argument that succeeds, or nullopt; a probe that ran out of
// time ends the search.
std::optional<std::string> probeVersionOutput(const std::string& program,
                                              const std::optional<platform::EnvList>& env) {
  for (const char* arg : kVersionArgs) {
    auto r = runVersionProbe(program, arg, env, /*errIntoOut=*/true);
    if (r && r->success()) return std::move(r->out);
    if (r && r->timedOut) break;
  }
  return std::nullopt;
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
                                            const std::optional<platform::EnvList>& env, bool errIntoOut) {
  platform::RunOptions o;
  o.argv = {program, std::string(arg)};
  o.env = env;
  o.in = platform::Stream::Null;
  o.out = platform::Stream::Capture;
  o.err = errIntoOut ? platform::Stream::ToStdout : platform::Stream::Null;
  o.timeout = versionProbeTimeout();
  o.ownProcessGroup = true;
  return platform::run(o);
}

Checker Checker::New(config::Config cfg) { return Checker(std::move(cfg), {}); }

Checker Checker::NewWithProjectDir(config::Config cfg, std::filesystem::path projectDir) {
  return Checker(std::move(cfg), std::move(projectDir));
}

display::CheckResult Checker::CheckProvider() const { return checkBinary(cfg_.Provider, ""); }

std::vector<display::CheckResult> Checker::CheckTools() const {
  std::vector<display::CheckResult> results(cfg_.Tools.size());
  std::vector<std::function<void()>> jobs;
  for (std::size_t i = 0; i < results.size(); ++i) jobs.push_back([this, &results, i] { results[i] = CheckTool(i); });
  RunBounded(jobs);
  return results;
}

display::CheckResult Checker::CheckTool(std::size_t index) const {
  const auto& tool = cfg_.Tools.at(index);
  return checkBinary(tool.Name, tool.Version);
}

std::filesystem::path Checker::resolvePath() const {
  if (projectDir_.empty() || !cfg_.IsIsolated()) return {};
  return state::ProjectShimDir(projectDir_).lexically_normal().make_preferred();
}

display::CheckResult Checker::checkBinary(const std::string& name, const std::string& constraint) const {
  display::CheckResult r;
  r.Name = name;
  r.Required = constraint;

  // The shim directory goes in front of velk's PATH for the lookup and for the probed program
  // (a tool may itself start others). velk's own environment is never changed: the search runs
  // on the list, so nothing else in the process can see a half-changed PATH.
  std::optional<platform::EnvList> env;
  std::string searchPath = platform::getEnv("PATH").value_or("");
  if (const auto shims = resolvePath(); !shims.empty()) {
    searchPath = platform::pathText(shims) + platform::kPathListSeparator + searchPath;
    env = platform::setEnvVar(platform::currentEnvironment(), platform::kPathVar, searchPath);
  }

  const auto program = platform::lookPath(name, searchPath);
  if (!program) return r;
  r.Found = true;
  if (constraint.empty()) {
    r.Ok = true;
    return r;
  }

  const auto output = probeVersionOutput(*program, env);
  if (!output) return r;
  const auto version = semver::ExtractVersion(trimSpace(*output));
  if (!version) return r;
  r.Installed = *version;
  // An invalid constraint fails the tool like an unmet one; the report shows the version found.
  const auto ok = semver::CheckConstraint(*version, constraint);
  r.Ok = ok && *ok;
  return r;
}

}  // namespace velk::checker
