#pragma once
// Handing velk's run over to the program the user came for (the provider): it gets the terminal,
// the signals and the exit status of the run, as if the user had started it directly.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "platform/env.h"

namespace velk::platform {

// Runs `argv` (argv[0] is a path, never searched for) with the complete environment `env`
// (nullopt: velk's own; reduced so that later entries win) in `cwd` (nullopt: velk's own
// working directory), on velk's standard streams.
//
// POSIX: velk becomes the program (execve). Its pid, its place in the terminal's foreground group
// and every signal sent to velk are then the program's, and its exit status (or the signal that
// ended it) is the run's; nothing of velk's is left waiting. The signal mask is cleared first,
// so the program starts as a shell would start it. Returns only when the program cannot be
// started. Whatever velk still had to do (buffered output, temporary files, locks) must be done
// before the call: nothing of velk's runs afterwards.
//
// Windows: the program is started on velk's console inside a job that ends with velk (kill on
// close: if velk is ended, so is the program and all it started), and waited for. Ctrl+C and
// Ctrl+Break reach it as they reach every program on the console; velk itself lets them pass.
// When the console is closed (or the user logs off), velk waits for the program's own handling
// of that event, within the time the system allows. Returns the program's exit code.
//
// Errors: "fork/exec PATH: <OS error>", "chdir DIR: <OS error>" (POSIX).
Result<int> handOver(const std::vector<std::string>& argv, const std::optional<EnvList>& env,
                     const std::optional<std::filesystem::path>& cwd);

}  // namespace velk::platform
