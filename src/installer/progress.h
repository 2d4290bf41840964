#pragma once
// Download progress on standard error while a terminal watches: bytes so far, the total when
// known, and the rate, redrawn in place and wiped when the download ends. Standard output is
// never touched, so the installer's own lines stay exactly as they are.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <ostream>
#include <string>

namespace velk::installer {

// Whether progress is shown: only on a terminal, and not when NO_COLOR (set and not empty) or
// TERM=dumb asks for plain output.
bool progressWanted(bool stderrIsTerminal, const std::optional<std::string>& noColor,
                    const std::optional<std::string>& term);

// "1.5 MiB / 50.0 MiB  12.3 MiB/s" (no total part when the total is unknown, 0).
std::string formatProgress(std::uint64_t bytes, std::uint64_t total, double bytesPerSecond);

// "512 B", "1.5 KiB", "12.3 MiB", "1.1 GiB".
std::string formatBytes(double bytes);

class ProgressDisplay {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;

  // A disabled display ignores every call.
  ProgressDisplay(std::ostream& out, bool enabled, Clock clock = {});
  // For velk's own standard error, enabled by progressWanted() over the real environment.
  static ProgressDisplay forStderr();
  ProgressDisplay(const ProgressDisplay&) = delete;
  ProgressDisplay& operator=(const ProgressDisplay&) = delete;
  ~ProgressDisplay();

  // Draws from a tenth of a second after the start on, at most ten times a second.
  void update(std::uint64_t bytes, std::uint64_t total);
  // Wipes the line if anything was drawn.
  void finish();

 private:
  std::ostream& out_;
  bool enabled_;
  Clock clock_;
  std::chrono::steady_clock::time_point start_;
  std::optional<std::chrono::steady_clock::time_point> lastDraw_;
  bool drawn_ = false;
};

}  // namespace velk::installer
