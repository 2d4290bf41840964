#include "launcher/launcher.h"

#include <cstdio>
#include <iostream>

#include "base/quote.h"
#include "platform/lookpath.h"
#include "platform/process.h"

namespace velk::launcher {

Result<void> Launch(const std::string& provider, std::optional<platform::EnvList> env,
                    const std::vector<std::string>& args, const std::optional<std::filesystem::path>& workDir) {
  const auto program = platform::lookPathIn(provider, env);
  if (!program) return fail(errorf("provider {} not found in PATH", quote(provider)));

  platform::RunOptions o;
  o.argv.reserve(args.size() + 1);
  o.argv.push_back(*program);
  o.argv.insert(o.argv.end(), args.begin(), args.end());
  o.env = std::move(env);
  o.cwd = workDir;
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

}  // namespace velk::launcher
