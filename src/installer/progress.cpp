/*
 * Shows a download's progress as one line that overwrites itself. Each update() may redraw it, and
 * finish(), which the destructor also runs, erases it. Amounts and rates share one formatter.
 */
#include "installer/progress.h"

#include <fmt/format.h>

#include <iostream>

#include "platform/env.h"
#include "platform/console.h"

namespace velk::installer {

namespace {
constexpr int kStderrFd = 2;  // the same number on every system
}  // namespace

bool progressWanted(bool stderrIsTerminal, const std::optional<std::string>& noColor,
                    const std::optional<std::string>& term) {
  return platform::colourWanted(stderrIsTerminal, noColor, term);
}

std::string formatBytes(double bytes) {
  static constexpr const char* kUnits[] = {"KiB", "MiB", "GiB", "TiB"};
  if (bytes < 1024) return fmt::format("{} B", static_cast<std::uint64_t>(bytes));
  double v = bytes / 1024;
  size_t unit = 0;
  // 1536 bytes give "1.5 KiB" without entering the loop; 1048576 pass once and give "1.0 MiB". The
  // bound on `unit` keeps larger values in TiB instead of indexing past the table.
  while (v >= 1024 && unit + 1 < std::size(kUnits)) {
    v /= 1024;
    ++unit;
  }
  return fmt::format("{:.1f} {}", v, kUnits[unit]);
}

std::string formatProgress(std::uint64_t bytes, std::uint64_t total, double bytesPerSecond) {
  std::string s = formatBytes(static_cast<double>(bytes));
  // A zero total leaves only the amount and the rate.
  if (total > 0) s += " / " + formatBytes(static_cast<double>(total));
  s += "  " + formatBytes(bytesPerSecond) + "/s";
  return s;
}

ProgressDisplay::ProgressDisplay(std::ostream& out, bool enabled, Clock clock)
    : out_(out), enabled_(enabled), clock_(clock ? std::move(clock) : Clock(&std::chrono::steady_clock::now)) {
  start_ = clock_();
}

ProgressDisplay ProgressDisplay::forStderr() {
  return ProgressDisplay(std::cerr, progressWanted(platform::isTerminal(kStderrFd),
                                                   platform::getEnv("NO_COLOR"),
                                                   platform::getEnv("TERM")));
}

ProgressDisplay::~ProgressDisplay() { finish(); }

void ProgressDisplay::update(std::uint64_t bytes, std::uint64_t total) {
  if (!enabled_) return;
  const auto now = clock_();
  // Nothing for the first tenth of a second: a quick download leaves no trace at all.
  if (now - lastDraw_.value_or(start_) < std::chrono::milliseconds(100)) return;
  // Set only when drawing, so skipped calls do not postpone the next redraw.
  lastDraw_ = now;
  const double seconds = std::chrono::duration<double>(now - start_).count();
  // The average since construction, not the momentary speed: 5 MiB after 2 s shows 2.5 MiB/s.
  const double rate = seconds > 0 ? static_cast<double>(bytes) / seconds : 0;
  // Carriage return and erase-line redraw the same line in place.
  out_ << "\r\033[K  " << formatProgress(bytes, total, rate) << std::flush;
  drawn_ = true;
}

void ProgressDisplay::finish() {
  if (!drawn_) return;
  out_ << "\r\033[K" << std::flush;
  // A repeated finish(), such as the destructor's after an explicit one, then writes nothing,
  // while a later update() can draw again.
  drawn_ = false;
}

}  // namespace velk::installer
