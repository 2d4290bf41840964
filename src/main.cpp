#include <chrono>
#include <cstdio>
#include <iostream>
#include <thread>

#include "cmd/commands.h"
#include "platform/console.h"
#include "platform/signals.h"

int main(int argc, char** argv) {
  // A double-click in Explorer gives velk a console that closes as soon as it ends: the message
  // stays on screen long enough to be read.
  if (velk::platform::startedFromExplorer()) {
    std::fputs("This is a command line tool.\n\nYou need to open cmd.exe and run it from there.\n", stderr);
    std::fflush(stderr);
    std::this_thread::sleep_for(std::chrono::seconds(5));
    return 1;
  }
  velk::platform::ConsoleSetup console;
  velk::platform::handleEndingSignals();
  const velk::cmd::Args args = velk::platform::commandArguments(argc, argv);
  velk::cmd::Context context(std::cin, std::cout, std::cerr);
  const auto result = velk::cmd::Execute(context, args);
  std::fflush(stdout);
  if (!result) return result.error().is(velk::ErrorKind::Exit) ? result.error().exitCode() : 1;
  return 0;
}
