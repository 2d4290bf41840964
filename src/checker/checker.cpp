#include "checker/checker.h"

#include <optional>

#include "base/strings.h"
#include "platform/env.h"
#include "platform/file.h"
#include "platform/lookpath.h"
#include "platform/process.h"
#include "semver/semver.h"

namespace velk::checker {
namespace {

// Tried in this order; the first that exits with status 0 supplies the output.
constexpr const char* kVersionArgs[] = {"--version", "-v", "version"};

// The output of the first version argument that succeeds, or nullopt.
std::optional<std::string> probeVersionOutput(const std::string& program,
                                              const std::optional<platform::EnvList>& env) {
  for (const char* arg : kVersionArgs) {
    platform::RunOptions o;
    o.argv = {program, arg};
    o.env = env;
    o.in = platform::Stream::Null;
    o.out = platform::Stream::Capture;
    o.err = platform::Stream::ToStdout;
    auto r = platform::run(o);
    if (r && r->success()) return std::move(r->out);
  }
  return std::nullopt;
}

}  // namespace

Checker Checker::New(config::Config cfg) { return Checker(std::move(cfg), {}); }

Checker Checker::NewWithProjectDir(config::Config cfg, std::filesystem::path projectDir) {
  return Checker(std::move(cfg), std::move(projectDir));
}

display::CheckResult Checker::CheckProvider() const { return checkBinary(cfg_.Provider, ""); }

std::vector<display::CheckResult> Checker::CheckTools() const {
  std::vector<display::CheckResult> results;
  results.reserve(cfg_.Tools.size());
  for (const auto& tool : cfg_.Tools) results.push_back(checkBinary(tool.Name, tool.Version));
  return results;
}

std::filesystem::path Checker::resolvePath() const {
  if (projectDir_.empty() || !cfg_.IsIsolated()) return {};
  return (projectDir_ / ".velk" / "shims").lexically_normal().make_preferred();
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
    env = platform::currentEnvironment();
    bool replaced = false;
    for (auto& entry : *env) {
      if (platform::isPathEntry(entry)) {
        entry = "PATH=" + searchPath;
        replaced = true;
        break;
      }
    }
    if (!replaced) env->push_back("PATH=" + searchPath);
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
