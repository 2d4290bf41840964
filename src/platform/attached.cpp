#include <cstdio>
#include <iostream>
#include <utility>

#include "platform/process.h"

namespace velk::platform {

Result<RunResult> runAttached(RunOptions options) {
  options.in = Stream::Inherit;
  options.out = Stream::Inherit;
  options.err = Stream::Inherit;
  // The program writes straight to the console: what velk printed so far must be out first.
  std::cout.flush();
  std::cerr.flush();
  std::fflush(nullptr);
  return run(options);
}

}  // namespace velk::platform
