/*
 * Reads duration text by adding up digit-and-unit groups in seconds, and prints spans by cutting
 * them down to one unit, so printing does not reverse reading.
 */
#include "base/duration.h"

#include <cstdint>
#include <limits>

#include <fmt/format.h>

#include "base/quote.h"
#include "base/strings.h"

namespace velk {

Result<std::chrono::seconds> parseDuration(std::string_view raw) {
  const std::string_view text = trimSpace(raw);
  const auto invalid = [&] {
    return fail(errorf("invalid duration {} (expected e.g. 24h, 90m, 7d or 0)", quote(raw)));
  };
  // Needs its own case: the loop below refuses digits without a unit.
  if (text == "0") return std::chrono::seconds{0};
  if (text.empty()) return invalid();
  // Ten years in seconds fits easily; anything near the limit of the type is a typo.
  constexpr std::int64_t kMax = std::int64_t{100} * 365 * 24 * 3600;
  std::int64_t total = 0;
  std::size_t i = 0;
  while (i < text.size()) {
    std::int64_t n = 0;
    const std::size_t start = i;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
      n = n * 10 + (text[i] - '0');
      // Checked at each digit, so n stays small enough that neither the next step nor n * unit can
      // overflow.
      if (n > kMax) return invalid();
      ++i;
    }
    if (i == start || i == text.size()) return invalid();
    std::int64_t unit = 0;
    switch (text[i]) {
      case 's': unit = 1; break;
      case 'm': unit = 60; break;
      case 'h': unit = 3600; break;
      case 'd': unit = 86400; break;
      default: return invalid();
    }
    ++i;
    // "1d12h" adds 86400 and 43200 to give 129600.
    total += n * unit;
    if (total > kMax) return invalid();
  }
  return std::chrono::seconds{total};
}

std::string shortDuration(std::chrono::seconds span) {
  const auto s = span.count() < 0 ? 0 : span.count();
  if (s < 60) return fmt::format("{}s", s);
  if (s < 3600) return fmt::format("{}m", s / 60);
  // Hours run up to two days: 90000 seconds gives "25h", 172800 gives "2d".
  if (s < 2 * 86400) return fmt::format("{}h", s / 3600);
  return fmt::format("{}d", s / 86400);
}

}  // namespace velk
