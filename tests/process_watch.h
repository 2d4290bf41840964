#pragma once
// Whether a process a test saw start (its id written to a file) has ended: for the tests that
// make sure velk leaves nothing running behind a probe it gave up on. POSIX only.

#include <signal.h>
#include <sys/types.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

namespace velk::test {

// The process id written in `file`, or 0.
inline pid_t readPid(const std::filesystem::path& file) {
  std::ifstream in(file);
  pid_t pid = 0;
  in >> pid;
  return pid;
}

// Whether the process has ended (or is a zombie nobody has reaped yet); waits for that up to a
// bound (a minute) that a loaded machine does not reach, since a killed process takes a moment
// to go; a process that ends returns at once.
inline bool endsSoon(pid_t pid) {
  using namespace std::chrono_literals;
  for (int i = 0; i < 3000; ++i) {
    if (::kill(pid, 0) != 0 && errno == ESRCH) return true;
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(stat, line);
    const auto close = line.rfind(')');
    if (close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'Z') return true;
    std::this_thread::sleep_for(20ms);
  }
  return false;
}

}  // namespace velk::test
