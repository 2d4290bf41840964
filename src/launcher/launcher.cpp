/*
 * Builds the provider's argument list from its looked-up path, empties velk's output buffers and
 * hands the run over, turning the outcome into a Result.
 */
#include "launcher/launcher.h"

#include <cstdio>
#include <iostream>

#include "base/quote.h"
#include "platform/lookpath.h"
#include "platform/exec.h"

namespace velk::launcher {

Result<void> Launch(const std::string& provider, std::optional<platform::EnvList> env,
                    const std::vector<std::string>& args, const std::optional<std::filesystem::path>& workDir) {
  const auto program = platform::lookPathIn(provider, env);
  if (!program) return fail(errorf("provider {} not found in PATH", quote(provider)));

  // argv[0] is the path the lookup found, not the bare name; args follow unchanged.
  std::vector<std::string> argv;
  argv.reserve(args.size() + 1);
  argv.push_back(*program);
  argv.insert(argv.end(), args.begin(), args.end());

  // The provider writes straight to the console: what velk printed so far must be out first.
  std::cout.flush();
  std::cerr.flush();
  // Text still buffered would be lost if handOver replaces this process.
  std::fflush(stdout);
  std::fflush(stderr);

  const auto code = platform::handOver(argv, env, workDir);
  if (!code) return fail(code.error());
  if (*code != 0) return fail(Error::exit(*code));
  return {};
}

}  // namespace velk::launcher
