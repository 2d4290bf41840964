#pragma once
// Starting programs with an explicit environment and waiting for them.

#include <chrono>
#include <cstddef>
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

// What a captured stream keeps by default: far more than any answer velk reads (a version or an
// identity comes at the start), far less than would strain memory.
inline constexpr std::size_t kCaptureLimit = std::size_t{1} << 20;

// How long captured pipes are still read after the child has exited. What the child itself
// wrote is already in the pipes when it exits and is read in full within this time; the grace
// only bounds the wait for the end of the pipes, which a process the child left running (a
// daemon, a background job) may hold open indefinitely. Short enough to go unnoticed per probe,
// long enough for a scheduler's delay.
inline constexpr std::chrono::milliseconds kExitGrace{200};

struct RunOptions {
  // argv[0] is the program to start: a path, never searched for. On Windows the arguments are
  // joined into one command line with the quoting the C runtime's parser undoes; a .bat or .cmd
  // file is started through cmd with every argument quoted for cmd, and an argument cmd would
  // still read as its own syntax ('%', '"', line breaks) is refused before anything starts.
  std::vector<std::string> argv;
  // The child's complete environment; nullopt gives it velk's own as it is (as an exec would).
  // A list is reduced (later entries win) before the start.
  std::optional<EnvList> env;
  Stream in = Stream::Null;
  Stream out = Stream::Capture;
  Stream err = Stream::Capture;
  std::optional<std::filesystem::path> cwd;
  // A child still running after this long is killed (SIGKILL; TerminateProcess on Windows) and
  // reported as timed out; with ownProcessGroup everything in its group goes with it.
  std::optional<std::chrono::milliseconds> timeout;
  // velk ignores SIGINT and SIGQUIT (Ctrl+C and Ctrl+Break on Windows) while it waits, so that
  // the child alone decides what an interrupt does.
  bool ignoreInterrupts = false;
  // The child leads a process group of its own (on Windows: a job object holds it and whatever
  // it starts), and the group is killed as a whole when the time limit ends the child, when the
  // child has ended (what it left running goes with it), or (POSIX) when SIGINT, SIGTERM or
  // SIGHUP end velk while it waits. Only for children that never use the
  // terminal (probes with captured output): a group of its own is not the terminal's foreground
  // group, so it would get no Ctrl+C and would be stopped on reading the terminal. The provider
  // and logins, which the user drives, stay in velk's group. On POSIX the group also dies with
  // velk however velk ends, SIGKILL included: a guard process started with the first such child
  // kills it when velk is gone (on Linux the child's first process has a parent-death signal
  // too). On Linux, while any runs, velk is the child subreaper: what the child left running
  // even outside its group (setsid) is ended once the last of these children has ended.
  bool ownProcessGroup = false;
  // Of each captured stream at most this many bytes are kept; the rest is read and dropped, so
  // that a child printing without end neither blocks on a full pipe nor grows velk's memory.
  std::size_t captureLimit = kCaptureLimit;
};

struct RunResult {
  int exitCode = -1;  // -1 when ended by a signal; Windows' 32-bit exit code as it is
  int signal = 0;     // the signal that ended it, or 0
  bool timedOut = false;
  std::string out;  // captured standard output (and standard error with Stream::ToStdout)
  std::string err;  // captured standard error
  bool success() const { return exitCode == 0 && signal == 0 && !timedOut; }
};

// Starts the program and waits for it. The child's answer is what it wrote by the time it exited:
// captured pipes are read until they end, or until kExitGrace after the child's exit, whichever
// comes first. Fails only when it cannot be started (the OS reason,
// e.g. "fork/exec /x: Permission denied"); a child that fails is a RunResult. A start that
// fails for want of descriptors, processes or memory (EMFILE, ENFILE, EAGAIN, ENOMEM) is tried
// again for up to two seconds, then fails with the kind ErrorKind::Resource: velk's own
// failure, not the program's.
Result<RunResult> run(const RunOptions& options);

// While one lives, what keeps the processes of children in groups of their own from outliving
// velk (the guard; on Linux velk as the subreaper, and the sweep of leftovers), once set up by
// the first such child, stays in place between the runs made meanwhile instead of being set up
// and taken down around each: for a batch of probes, run one after another or side by side.
// Nothing on Windows.
class ProbeBatch {
 public:
  ProbeBatch();
  ~ProbeBatch();
  ProbeBatch(const ProbeBatch&) = delete;
  ProbeBatch& operator=(const ProbeBatch&) = delete;
};

// run() for a program that talks to the user directly (a package manager's prompts, a
// provider's login dialogue): velk's own standard input, output and error are its, and what velk
// printed so far is out before it starts.
Result<RunResult> runAttached(RunOptions options);

// Runs a command line through the system's command interpreter: "/bin/sh" "-c" COMMAND, or on
// Windows "cmd" found along velk's own PATH with "/C" and the command placed verbatim inside the
// one pair of quotes cmd removes. options.argv is ignored.
Result<RunResult> runShellCommand(std::string_view command, RunOptions options);

// "exit status N" or "signal: NAME" (e.g. "signal: killed"); empty for success. On Windows N is
// the exit code as an unsigned number (3221225477 for an access violation).
std::string describeExit(const RunResult& result);

}  // namespace velk::platform
