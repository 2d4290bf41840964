#include "platform/system.h"

#ifdef _WIN32
#include <io.h>
#include <windows.h>
#else
#include <dirent.h>
#include <sched.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <optional>
#include <cstring>
#include <thread>
#endif

namespace velk::platform {

#ifdef _WIN32
bool canWriteIn(const std::filesystem::path& dir) { return ::_waccess(dir.c_str(), 2) == 0; }

bool runningAsRoot() { return false; }

long currentPid() { return static_cast<long>(::GetCurrentProcessId()); }

Headroom headroom() {
  Headroom h;
  SYSTEM_INFO info{};
  ::GetSystemInfo(&info);
  h.processors = info.dwNumberOfProcessors > 0 ? info.dwNumberOfProcessors : 1;
  return h;
}

bool processExists(long pid) {
  if (pid <= 0) return true;
  HANDLE h = ::OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(pid));
  if (h == nullptr) return ::GetLastError() != ERROR_INVALID_PARAMETER;
  const bool running = ::WaitForSingleObject(h, 0) == WAIT_TIMEOUT;
  ::CloseHandle(h);
  return running;
}

const char* osName() { return "windows"; }

const char* archName() {
#if defined(_M_ARM64) || defined(__aarch64__)
  return "arm64";
#else
  return "amd64";
#endif
}
#else
bool canWriteIn(const std::filesystem::path& dir) { return ::access(dir.c_str(), W_OK | X_OK) == 0; }

bool runningAsRoot() { return ::geteuid() == 0; }

long currentPid() { return static_cast<long>(::getpid()); }

namespace {

// The soft limit, or none when there is none.
std::optional<rlim_t> softLimit(int resource) {
  struct rlimit l {};
  if (::getrlimit(resource, &l) != 0 || l.rlim_cur == RLIM_INFINITY) return std::nullopt;
  return l.rlim_cur;
}

std::size_t less(rlim_t limit, std::size_t used) {
  return limit > used ? static_cast<std::size_t>(limit - used) : 0;
}

// Entries of a directory whose name is a number, as /proc and /dev/fd list them.
template <typename F>
void eachNumbered(const char* dir, F&& f) {
  DIR* d = ::opendir(dir);
  if (d == nullptr) return;
  while (const dirent* e = ::readdir(d)) {
    if (e->d_name[0] >= '0' && e->d_name[0] <= '9') f(e->d_name);
  }
  ::closedir(d);
}

// The tasks (threads) of every process whose real user is `uid`: what RLIMIT_NPROC counts.
std::size_t tasksOf(uid_t uid) {
  std::size_t tasks = 0;
  eachNumbered("/proc", [&](const char* pid) {
    char path[300];
    std::snprintf(path, sizeof path, "/proc/%s/status", pid);
    FILE* f = std::fopen(path, "re");
    if (f == nullptr) return;
    char line[256];
    bool mine = false;
    while (std::fgets(line, sizeof line, f) != nullptr) {
      unsigned real = 0;
      unsigned long threads = 0;
      if (std::sscanf(line, "Uid: %u", &real) == 1) mine = real == uid;
      if (std::sscanf(line, "Threads: %lu", &threads) == 1 && mine) tasks += threads;
    }
    std::fclose(f);
  });
  return tasks;
}

// The tasks of the whole system, as /proc/loadavg counts them ("0.05 0.10 0.20 1/345 6789").
std::optional<std::size_t> systemTasks() {
  FILE* f = std::fopen("/proc/loadavg", "re");
  if (f == nullptr) return std::nullopt;
  unsigned long running = 0, total = 0;
  const int n = std::fscanf(f, "%*s %*s %*s %lu/%lu", &running, &total);
  std::fclose(f);
  if (n != 2) return std::nullopt;
  return static_cast<std::size_t>(total);
}

// Far more room than velk ever uses at once.
constexpr std::size_t kPlentyOfTasks = 1024;

}  // namespace

Headroom headroom() {
  Headroom h;
  h.processors = 0;
#ifdef __linux__
  cpu_set_t cpus;
  CPU_ZERO(&cpus);
  if (::sched_getaffinity(0, sizeof cpus, &cpus) == 0) h.processors = static_cast<std::size_t>(CPU_COUNT(&cpus));
#endif
  if (h.processors == 0) h.processors = std::max(1u, std::thread::hardware_concurrency());
  if (auto files = softLimit(RLIMIT_NOFILE)) {
    std::size_t open = 0;
    eachNumbered("/dev/fd", [&](const char*) { ++open; });
    h.files = less(*files, open);
  }
  // Root is not held to the process limit. The user's tasks are counted by reading every
  // process's status, which costs a check more than its probes; when even every task of the
  // system leaves the limit far off, that count is not needed.
  if (auto procs = softLimit(RLIMIT_NPROC); procs && ::getuid() != 0) {
    const auto all = systemTasks();
    h.processes = all && less(*procs, *all) >= kPlentyOfTasks ? less(*procs, *all) : less(*procs, tasksOf(::getuid()));
  }
  if (auto memory = softLimit(RLIMIT_AS)) {
    std::size_t used = 0;
    if (FILE* f = std::fopen("/proc/self/statm", "re")) {
      unsigned long pages = 0;
      if (std::fscanf(f, "%lu", &pages) == 1) used = pages * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
      std::fclose(f);
    }
    h.memory = less(*memory, used);
  }
  return h;
}

bool processExists(long pid) {
  if (pid <= 0 || static_cast<long>(static_cast<pid_t>(pid)) != pid) return true;
  return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH;
}

const char* osName() {
#if defined(__APPLE__)
  return "darwin";
#else
  return "linux";
#endif
}

const char* archName() {
#if defined(__aarch64__) || defined(__arm64__)
  return "arm64";
#else
  return "amd64";
#endif
}
#endif

}  // namespace velk::platform
