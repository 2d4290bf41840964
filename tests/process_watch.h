#pragma once
// Whether a process a test saw start (its id written to a file) has ended: for the tests that
// make sure velk leaves nothing running behind a probe it gave up on. POSIX only.

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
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

// The state letter and start time (in clock ticks since boot) of process `pid`, from
// /proc/PID/stat; none when there is no such process.
inline bool procStat(pid_t pid, char& state, unsigned long long& start) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return false;
  const auto close = line.rfind(')');
  if (close == std::string::npos) return false;
  std::istringstream fields(line.substr(close + 2));
  std::string field;
  fields >> state;
  // After the state come 18 fields before the start time (the 22nd field of the line).
  for (int i = 0; i < 18 && fields >> field; ++i) {
  }
  return static_cast<bool>(fields >> start);
}

// Whether the process has ended (or is a zombie nobody has reaped yet); waits for that up to a
// bound (a minute) that a loaded machine does not reach, since a killed process takes a moment
// to go; a process that ends returns at once. A process that took over its id meanwhile (ids
// come round again on a busy machine) is told apart by its start time.
inline bool endsSoon(pid_t pid) {
  using namespace std::chrono_literals;
  char state = 0;
  unsigned long long first = 0, now = 0;
  if (!procStat(pid, state, first)) return true;
  for (int i = 0; i < 3000; ++i) {
    if (!procStat(pid, state, now) || state == 'Z' || now != first) return true;
    std::this_thread::sleep_for(20ms);
  }
  return false;
}

}  // namespace velk::test
