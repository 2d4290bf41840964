#pragma once
// Starting programs with an explicit environment and waiting for them.

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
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
  // argv[0] is the program to start: a path, never searched for. On Windows the arguments are
  // joined into one command line with the quoting the C runtime's parser undoes; a .bat or .cmd
  // file is started through cmd with every argument quoted for cmd, and an argument cmd would
  // still read as its own syntax ('%', '"', line breaks) is refused before anything starts.
  std::vector<std::string> argv;
  // The child's complete environment; nullopt gives it velk's own. The list is reduced
  // (later entries win) before the start.
  std::optional<EnvList> env;
  Stream in = Stream::Null;
  Stream out = Stream::Capture;
  Stream err = Stream::Capture;
  std::optional<std::filesystem::path> cwd;
  // A child still running after this long is killed (SIGKILL; TerminateProcess on Windows) and
  // reported as timed out.
  std::optional<std::chrono::milliseconds> timeout;
  // velk ignores SIGINT and SIGQUIT (Ctrl+C and Ctrl+Break on Windows) while it waits, so that
  // the child alone decides what an interrupt does.
  bool ignoreInterrupts = false;
};

struct RunResult {
  int exitCode = -1;  // -1 when ended by a signal; Windows' 32-bit exit code as it is
  int signal = 0;     // the signal that ended it, or 0
  bool timedOut = false;
  std::string out;  // captured standard output (and standard error with Stream::ToStdout)
  std::string err;  // captured standard error
  bool success() const { return exitCode == 0 && signal == 0 && !timedOut; }
};

// Starts the program and waits for it. Fails only when it cannot be started (the OS reason,
// e.g. "fork/exec /x: Permission denied"); a child that fails is a RunResult.
Result<RunResult> run(const RunOptions& options);

// Runs a command line through the system's command interpreter: "/bin/sh" "-c" COMMAND, or on
// Windows "cmd" found along velk's own PATH with "/C" and the command placed verbatim inside the
// one pair of quotes cmd removes. options.argv is ignored.
Result<RunResult> runShellCommand(std::string_view command, RunOptions options);

// "exit status N" or "signal: NAME" (e.g. "signal: killed"); empty for success. On Windows N is
// the exit code as an unsigned number (3221225477 for an access violation).
std::string describeExit(const RunResult& result);

}  // namespace velk::platform
