// The sweep of what probes left running: children of velk that velk did not start came to it as
// the subreaper (platform/groups.h).

#include "platform/groups.h"

#ifndef _WIN32

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#ifdef __linux__
#include <dirent.h>
#endif

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace velk::platform {

#ifdef __linux__
namespace {

// The parent of `pid` as /proc tells it, or 0.
pid_t parentOf(const char* pid) {
  char path[300];
  std::snprintf(path, sizeof path, "/proc/%s/stat", pid);
  FILE* f = std::fopen(path, "re");
  if (f == nullptr) return 0;
  char buf[512];
  const std::size_t n = std::fread(buf, 1, sizeof buf - 1, f);
  std::fclose(f);
  buf[n] = 0;
  // "PID (COMM) STATE PPID ...": the command may hold blanks and parentheses, the last ')' ends it.
  const char* close = std::strrchr(buf, ')');
  int ppid = 0;
  char state = 0;
  if (close == nullptr || std::sscanf(close + 1, " %c %d", &state, &ppid) != 2) return 0;
  return static_cast<pid_t>(ppid);
}

}  // namespace

// Each round may hand velk the children of those it ended.
void endLeftovers() {
  const pid_t self = ::getpid();
  for (int round = 0; round < 1000; ++round) {
    std::vector<pid_t> leftovers;
    {
      const ChildRegistry::Hold hold;
      DIR* d = ::opendir("/proc");
      if (d == nullptr) return;
      while (const dirent* e = ::readdir(d)) {
        if (e->d_name[0] < '0' || e->d_name[0] > '9') continue;
        const pid_t pid = static_cast<pid_t>(std::atol(e->d_name));
        if (parentOf(e->d_name) == self && !ChildRegistry::contains(pid, hold)) leftovers.push_back(pid);
      }
      ::closedir(d);
    }
    if (leftovers.empty()) return;
    for (pid_t pid : leftovers) {
      ::kill(-pid, SIGKILL);  // a leftover that made a group of its own (setsid) takes it along
      ::kill(pid, SIGKILL);
    }
    for (pid_t pid : leftovers) {
      int status = 0;
      while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
    }
  }
}
#else
void endLeftovers() {}
#endif

}  // namespace velk::platform

#endif  // !_WIN32
