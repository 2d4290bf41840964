#include "platform/process.h"

// The Windows form lives in process_win.cpp.
#ifndef _WIN32

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/strings.h"

namespace velk::platform {
namespace {

// Closes on every path.
struct Fd {
  int fd = -1;
  Fd() = default;
  explicit Fd(int f) : fd(f) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { reset(); }
  void reset() {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
};

struct Pipe {
  Fd read, write;
  bool open() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return false;
    read.fd = fds[0];
    write.fd = fds[1];
    return true;
  }
};

struct SpawnActions {
  posix_spawn_file_actions_t actions;
  SpawnActions() { posix_spawn_file_actions_init(&actions); }
  ~SpawnActions() { posix_spawn_file_actions_destroy(&actions); }
};

struct SpawnAttr {
  posix_spawnattr_t attr;
  SpawnAttr() { posix_spawnattr_init(&attr); }
  ~SpawnAttr() { posix_spawnattr_destroy(&attr); }
};

// Ignores SIGINT and SIGQUIT for its lifetime, restoring the earlier dispositions.
class InterruptGuard {
 public:
  explicit InterruptGuard(bool active) : active_(active) {
    if (!active_) return;
    struct sigaction ign {};
    ign.sa_handler = SIG_IGN;
    sigemptyset(&ign.sa_mask);
    sigaction(SIGINT, &ign, &oldInt_);
    sigaction(SIGQUIT, &ign, &oldQuit_);
  }
  ~InterruptGuard() {
    if (!active_) return;
    sigaction(SIGINT, &oldInt_, nullptr);
    sigaction(SIGQUIT, &oldQuit_, nullptr);
  }
  InterruptGuard(const InterruptGuard&) = delete;
  InterruptGuard& operator=(const InterruptGuard&) = delete;

 private:
  bool active_;
  struct sigaction oldInt_ {};
  struct sigaction oldQuit_ {};
};

std::vector<char*> cStrings(const std::vector<std::string>& v) {
  std::vector<char*> out;
  out.reserve(v.size() + 1);
  for (const auto& s : v) out.push_back(const_cast<char*>(s.c_str()));
  out.push_back(nullptr);
  return out;
}

}  // namespace

Result<RunResult> run(const RunOptions& options) {
  if (options.argv.empty()) return fail(Error("run: no program given"));
  const std::string& program = options.argv.front();

  SpawnActions fa;
  Pipe outPipe, errPipe;
  const bool captureOut = options.out == Stream::Capture;
  const bool captureErr = options.err == Stream::Capture;
  if (captureOut && !outPipe.open()) {
    return fail(osError("pipe", errno));
  }
  if (captureErr && !errPipe.open()) return fail(osError("pipe", errno));

  if (options.in == Stream::Null) {
    posix_spawn_file_actions_addopen(&fa.actions, 0, "/dev/null", O_RDONLY, 0);
  }
  if (options.out == Stream::Null) {
    posix_spawn_file_actions_addopen(&fa.actions, 1, "/dev/null", O_WRONLY, 0);
  } else if (captureOut || options.err == Stream::ToStdout) {
    if (captureOut) posix_spawn_file_actions_adddup2(&fa.actions, outPipe.write.fd, 1);
  }
  if (options.err == Stream::Null) {
    posix_spawn_file_actions_addopen(&fa.actions, 2, "/dev/null", O_WRONLY, 0);
  } else if (captureErr) {
    posix_spawn_file_actions_adddup2(&fa.actions, errPipe.write.fd, 2);
  } else if (options.err == Stream::ToStdout) {
    posix_spawn_file_actions_adddup2(&fa.actions, captureOut ? outPipe.write.fd : 1, 2);
  }
  std::string cwd;
  if (options.cwd) {
    cwd = options.cwd->string();
    posix_spawn_file_actions_addchdir_np(&fa.actions, cwd.c_str());
  }

  // The child starts with default signal handling and nothing blocked, whatever velk does.
  SpawnAttr sa;
  sigset_t defaults, none;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGINT);
  sigaddset(&defaults, SIGQUIT);
  sigaddset(&defaults, SIGPIPE);
  sigemptyset(&none);
  posix_spawnattr_setsigdefault(&sa.attr, &defaults);
  posix_spawnattr_setsigmask(&sa.attr, &none);
  posix_spawnattr_setflags(&sa.attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

  const EnvList env = reduceEnv(options.env ? *options.env : currentEnvironment());
  auto argv = cStrings(options.argv);
  auto envp = cStrings(env);

  InterruptGuard guard(options.ignoreInterrupts);
  pid_t pid = 0;
  const int rc = posix_spawn(&pid, program.c_str(), &fa.actions, &sa.attr, argv.data(), envp.data());
  outPipe.write.reset();
  errPipe.write.reset();
  if (rc != 0) return fail(osError("fork/exec", program, rc));

  RunResult result;
  using Clock = std::chrono::steady_clock;
  const auto deadline = options.timeout ? Clock::now() + *options.timeout : Clock::time_point::max();
  struct Source {
    int fd;
    std::string* into;
  };
  std::vector<Source> sources;
  if (outPipe.read.fd >= 0) sources.push_back({outPipe.read.fd, &result.out});
  if (errPipe.read.fd >= 0) sources.push_back({errPipe.read.fd, &result.err});

  char buf[65536];
  bool killed = false;
  while (!sources.empty()) {
    std::vector<pollfd> pfds;
    for (const auto& s : sources) pfds.push_back({s.fd, POLLIN, 0});
    int waitMs = -1;
    if (options.timeout && !killed) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
      waitMs = left.count() < 0 ? 0 : static_cast<int>(left.count());
    }
    const int n = ::poll(pfds.data(), pfds.size(), waitMs);
    if (n < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (n == 0) {  // the time is up
      ::kill(pid, SIGKILL);
      killed = true;
      result.timedOut = true;
      // Stop reading: a process the child started may still hold the pipes open, and waiting
      // for it to end would undo the time limit.
      sources.clear();
      continue;
    }
    for (std::size_t i = pfds.size(); i-- > 0;) {
      if (pfds[i].revents == 0) continue;
      const ssize_t got = ::read(pfds[i].fd, buf, sizeof buf);
      if (got > 0) {
        sources[i].into->append(buf, static_cast<std::size_t>(got));
      } else if (got == 0 || errno != EINTR) {
        sources.erase(sources.begin() + static_cast<std::ptrdiff_t>(i));
      }
    }
  }

  int status = 0;
  while (true) {
    if (options.timeout && !killed && sources.empty()) {
      // Nothing captured: poll the child so the time limit still holds.
      const pid_t w = ::waitpid(pid, &status, WNOHANG);
      if (w == pid) break;
      if (w < 0 && errno != EINTR) return fail(osError("wait", errno));
      if (Clock::now() >= deadline) {
        ::kill(pid, SIGKILL);
        killed = true;
        result.timedOut = true;
        continue;
      }
      ::usleep(5000);
      continue;
    }
    if (::waitpid(pid, &status, 0) == pid) break;
    if (errno != EINTR) return fail(osError("wait", errno));
  }
  if (WIFEXITED(status)) {
    result.exitCode = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    result.signal = WTERMSIG(status);
  }
  return result;
}

Result<RunResult> runShellCommand(std::string_view command, RunOptions options) {
  options.argv = {"/bin/sh", "-c", std::string(command)};
  return run(options);
}

std::string describeExit(const RunResult& result) {
  if (result.signal != 0) {
    std::string name = strsignal(result.signal);
    if (!name.empty()) name = toLowerAscii(name.substr(0, 1)) + name.substr(1);
    return "signal: " + name;
  }
  if (result.exitCode != 0) return "exit status " + std::to_string(result.exitCode);
  return {};
}

}  // namespace velk::platform

#endif  // !_WIN32
