/*
 * Gives each end-to-end test a private home, project and program directory, and runs programs
 * there with a controlled environment. Tests set up scripts, links and variables first; a run then
 * turns them into an environment block and hands it to one shared spawn routine, which collects
 * both output streams and the exit status. The environment is rebuilt for each ordinary run, so
 * changes made between two runs take effect in the second.
 */
#include "e2e/support/sandbox.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "support/json.h"
#include "support/sha256.h"

namespace velk::test {

std::string velkBinary() {
  // An empty variable counts as unset and falls back to the path built in.
  if (const char* chosen = std::getenv("VELK_E2E_BINARY"); chosen != nullptr && *chosen != '\0') {
    // The child changes to its working directory before the program is executed, so a relative
    // path would be looked up there and not where the tests were started.
    if (chosen[0] != '/') {
      throw std::runtime_error("VELK_E2E_BINARY must be an absolute path, not " + std::string(chosen));
    }
    return chosen;
  }
  return VELK_BINARY;
}

// Hashing the URL keeps its slashes out of the file name, and the same URL gives the same file
// under a given home.
fs::path recipeCacheFile(const fs::path& home, std::string_view url) {
  return home / ".velk" / "cache" / (testsupport::sha256Hex(url) + ".yaml");
}

namespace {

// Starts argv[0] (a path, never searched for) with exactly `env` in `cwd`, standard input empty,
// and returns what it wrote and how it ended. The pipes are close-on-exec, so that a child
// started at the same time by another thread of the test cannot hold them open.
Output spawnAndCapture(const std::vector<std::string>& argv, const std::vector<std::string>& env, const fs::path& cwd) {
  // The pointers refer into the caller's strings, which must stay alive and unchanged until the
  // spawn returns. The closing null marks the end of the array.
  const auto pointers = [](const std::vector<std::string>& v) {
    std::vector<char*> out;
    for (const auto& s : v) out.push_back(const_cast<char*>(s.c_str()));
    out.push_back(nullptr);
    return out;
  };
  std::vector<char*> cargv = pointers(argv), cenv = pointers(env);
  int outPipe[2], errPipe[2];
  if (::pipe2(outPipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe: " + std::string(std::strerror(errno)));
  if (::pipe2(errPipe, O_CLOEXEC) != 0) {
    ::close(outPipe[0]);
    ::close(outPipe[1]);
    throw std::runtime_error("pipe: " + std::string(std::strerror(errno)));
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  // The duplicates on 1 and 2 do not inherit close-on-exec, so they survive into the program while
  // the original pipe ends close.
  posix_spawn_file_actions_adddup2(&actions, outPipe[1], 1);
  posix_spawn_file_actions_adddup2(&actions, errPipe[1], 2);
  posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
  // Every signal at its default and none blocked, as a login shell starts a program: what the
  // test binary inherited (a background job ignores SIGINT and SIGQUIT) must not reach velk.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t all, none;
  sigfillset(&all);
  sigemptyset(&none);
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  pid_t pid = 0;
  // posix_spawn returns the error number itself, so the failure message is made from this value
  // and not from errno.
  const int started = ::posix_spawn(&pid, cargv[0], &actions, &attr, cargv.data(), cenv.data());
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  ::close(outPipe[1]);
  ::close(errPipe[1]);
  if (started != 0) {
    ::close(outPipe[0]);
    ::close(errPipe[0]);
    throw std::runtime_error("starting " + argv.front() + ": " + std::strerror(started));
  }

  // Both streams are read as they come, so that a child filling one pipe never waits on the other.
  Output o;
  pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
  std::string* sinks[2] = {&o.out, &o.err};
  // Counts the streams not yet at their end. A stream ends only when every copy of its write end
  // is closed, which is why the parent has already closed its own.
  int open = 2;
  while (open > 0) {
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      throw std::runtime_error("poll: " + std::string(std::strerror(errno)));
    }
    for (int i = 0; i < 2; ++i) {
      // A hang-up without data also sets revents; the read then returns 0 and the stream is closed
      // below.
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buffer[65536];
      const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        sinks[i]->append(buffer, static_cast<std::size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        ::close(fds[i].fd);
        // poll skips negative descriptors, so a finished stream no longer wakes the loop.
        fds[i].fd = -1;
        --open;
      }
    }
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) != pid) {
    if (errno != EINTR) throw std::runtime_error("waitpid: " + std::string(std::strerror(errno)));
  }
  // Death by a signal is reported as a shell does it: SIGKILL, number 9, gives 128 + 9 = 137.
  o.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return o;
}

}  // namespace

// Records the SHA-256 of each regular file under the two directories, keyed first by the project's
// canonical path and then by the path relative to the project, such as .velk/shims/fd. Other
// projects' entries in an existing record are kept; a record that cannot be parsed throws before
// anything is written.
void Sandbox::markPlaced(const fs::path& projectDir) const {
  const fs::path dir = projectDir.empty() ? project : projectDir;
  const fs::path file = home / ".velk" / "placed.json";
  std::optional<json::Value> record = fs::exists(file) ? json::parse(readFile(file)) : json::Value::object();
  if (!record) throw std::runtime_error("cannot read " + file.string());
  json::Value& entries = (*record)[fs::weakly_canonical(dir).string()];
  for (const char* sub : {".velk/shims", ".velk/store"}) {
    if (!fs::exists(dir / sub)) continue;
    for (const auto& e : fs::recursive_directory_iterator(dir / sub)) {
      if (e.is_regular_file()) {
        entries[fs::relative(e.path(), dir).generic_string()] = testsupport::sha256Hex(readFile(e.path()));
      }
    }
  }
  fs::create_directories(file.parent_path());
  writeFile(file, record->dump());
}
Sandbox::Sandbox() {
  home = root / "home";
  project = root / "project";
  bin = root / "bin";
  fs::create_directories(home);
  fs::create_directories(project);
  fs::create_directories(bin);
  // PATH starts with this directory alone, so the host's programs stay out of reach by name until
  // a test links them in.
  path = bin.string();
}

fs::path Sandbox::script(const std::string& name, std::string_view body, const fs::path& dir) {
  const fs::path target = (dir.empty() ? bin : dir) / name;
  fs::create_directories(target.parent_path());
  writeFile(target, "#!/bin/sh\n" + std::string(body));
  ::chmod(target.c_str(), 0755);
  return target;
}

void Sandbox::useSystem(const std::vector<std::string>& programs) {
  for (const auto& p : programs) {
    for (const char* dir : {"/usr/bin/", "/bin/", "/usr/local/bin/"}) {
      const fs::path src = std::string(dir) + p;
      if (fs::exists(src)) {
        // Taking an error code keeps a link that already exists from throwing, so a program may be
        // asked for twice. The first directory that has it wins.
        std::error_code ec;
        fs::create_symlink(src, bin / p, ec);
        break;
      }
    }
  }
}

// HOME and PATH are defaults: an entry in env replaces them, and one without a value removes the
// variable altogether, which differs from setting it empty.
std::vector<std::string> Sandbox::environment() const {
  std::map<std::string, std::string> vars{{"HOME", home.string()}, {"PATH", path}};
  for (const auto& [k, v] : env) {
    if (v) {
      vars[k] = *v;
    } else {
      vars.erase(k);
    }
  }
  std::vector<std::string> out;
  for (const auto& [k, v] : vars) out.push_back(k + "=" + v);
  return out;
}

Output Sandbox::run(const std::vector<std::string>& argv, const fs::path& cwd) const {
  return spawnAndCapture(argv, environment(), cwd.empty() ? project : cwd);
}

// Bypasses environment(), so even HOME and PATH are absent unless the caller lists them.
Output Sandbox::velkWithExactEnv(const std::vector<std::string>& args, const std::vector<std::string>& env,
                                 const fs::path& cwd) const {
  std::vector<std::string> argv{velkBinary()};
  argv.insert(argv.end(), args.begin(), args.end());
  return spawnAndCapture(argv, env, cwd.empty() ? project : cwd);
}

Output Sandbox::velk(const std::vector<std::string>& args, const fs::path& cwd) const {
  std::vector<std::string> argv{velkBinary()};
  argv.insert(argv.end(), args.begin(), args.end());
  return run(argv, cwd);
}

// Repeats the whole command, at most 100 times after the first, only while it exits with 1 and
// reports the lock timeout. Any other result returns at once, and the last one is returned if the
// lock never frees.
Output Sandbox::velkUntilNotBusy(const std::vector<std::string>& args, const fs::path& cwd) const {
  Output r = velk(args, cwd);
  for (int again = 0; again < 100 && r.status == 1 && r.err.find("timed out waiting for lock") != std::string::npos;
       ++again) {
    r = velk(args, cwd);
  }
  return r;
}

}  // namespace velk::test
