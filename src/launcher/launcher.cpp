#include "launcher/launcher.h"

#include <cstdio>
#include <iostream>

#include "base/quote.h"
#include "launcher/account_env.h"
#include "platform/file.h"
#include "platform/lookpath.h"
#include "platform/process.h"
#include "state/paths.h"

namespace velk::launcher {

Result<void> Launcher::Launch(const std::string& provider, const std::vector<std::string>& args) const {
  return LaunchWithEnv(provider, std::nullopt, args);
}

Result<void> Launcher::LaunchWithEnv(const std::string& provider, std::optional<platform::EnvList> env,
                                     const std::vector<std::string>& args) const {
  platform::EnvList list = env ? std::move(*env) : platform::currentEnvironment();
  if (!AccountName.empty()) {
    auto applied = applyAccount(AccountName, provider, list);
    if (!applied) return fail(wrap("applying account " + quote(AccountName), applied.error()));
    list = std::move(*applied);
  }

  const auto program = lookPathInEnv(provider, list);
  if (!program) return fail(errorf("provider {} not found in PATH", quote(provider)));

  platform::RunOptions o;
  o.argv.reserve(args.size() + 1);
  o.argv.push_back(*program);
  o.argv.insert(o.argv.end(), args.begin(), args.end());
  o.env = std::move(list);
  o.in = platform::Stream::Inherit;
  o.out = platform::Stream::Inherit;
  o.err = platform::Stream::Inherit;
  o.ignoreInterrupts = true;

  // The provider writes straight to the console: what velk printed so far must be out first.
  std::cout.flush();
  std::cerr.flush();
  std::fflush(stdout);
  std::fflush(stderr);

  const auto result = platform::run(o);
  if (!result) return fail(result.error());
  if (!result->success()) return fail(Error(platform::describeExit(*result)));
  return {};
}

platform::EnvList IsolatedEnv(const std::filesystem::path& projectDir) {
  const std::string shims =
      platform::pathText(state::ProjectShimDir(projectDir).lexically_normal().make_preferred());
  // The PATH velk itself searches (Windows spells it "Path" and matches any case); the new
  // entry always says "PATH", and no other copy is left to win over it.
  const auto path = platform::getEnv(std::string(platform::kPathVar).c_str());
  return platform::setEnvVar(platform::currentEnvironment(), platform::kPathVar,
                             path ? shims + platform::kPathListSeparator + *path : shims);
}

Result<std::string> lookPathInEnv(std::string_view name, const std::optional<platform::EnvList>& env) {
  return platform::lookPathIn(name, env);
}

}  // namespace velk::launcher
