#pragma once
// Starting programs with an explicit environment and waiting for them.

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "platform/env.h"

namespace velk::platform {

enum class Stream {
  Inherit,  // velk's own stream (the console)
  Null,     // /dev/null
  Capture,  // read into the result
  ToStdout, // standard error only: into the same pipe as standard output, in the order written
};

struct RunOptions {
  // argv[0] is the program to start: a path, never searched for.
  std::vector<std::string> argv;
  // The child's complete environment; nullopt gives it velk's own. The list is reduced
  // (later entries win) before the start.
  std::optional<EnvList> env;
  Stream in = Stream::Null;
  Stream out = Stream::Capture;
  Stream err = Stream::Capture;
  std::optional<std::filesystem::path> cwd;
  // A child still running after this long is killed (SIGKILL) and reported as timed out.
  std::optional<std::chrono::milliseconds> timeout;
  // velk ignores SIGINT and SIGQUIT while it waits, so that Ctrl+C reaches only the child.
  bool ignoreInterrupts = false;
};

struct RunResult {
  int exitCode = -1;  // -1 when ended by a signal
  int signal = 0;     // the signal that ended it, or 0
  bool timedOut = false;
  std::string out;  // captured standard output (and standard error with Stream::ToStdout)
  std::string err;  // captured standard error
  bool success() const { return exitCode == 0 && signal == 0 && !timedOut; }
};

// Starts the program and waits for it. Fails only when it cannot be started (the OS reason,
// e.g. "fork/exec /x: Permission denied"); a child that fails is a RunResult.
Result<RunResult> run(const RunOptions& options);

// "exit status N" or "signal: NAME" (e.g. "signal: killed"); empty for success.
std::string describeExit(const RunResult& result);

}  // namespace velk::platform
