#include <cstdio>

#include "cmd/commands.h"

int main(int argc, char** argv) {
  velk::cmd::Args args(argv + 1, argv + argc);
  const auto result = velk::cmd::Execute(args);
  std::fflush(stdout);
  if (!result) return result.error().is(velk::ErrorKind::Exit) ? result.error().exitCode() : 1;
  return 0;
}
