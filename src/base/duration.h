#pragma once
// Spans of time as people write them in settings: "24h", "90m", "7d", "1d12h", "0".

#include <chrono>
#include <string>
#include <string_view>

#include "base/error.h"

namespace velk {

// One or more groups of digits each followed by a unit: s (seconds), m (minutes), h (hours) or
// d (days), in any order; "0" alone is no time at all. Blanks around the whole text are dropped.
// Error: "invalid duration \"TEXT\" (expected e.g. 24h, 90m, 7d or 0)".
Result<std::chrono::seconds> parseDuration(std::string_view text);

// A span as a short rounded text for messages: "45s", "12m", "5h", "3d".
std::string shortDuration(std::chrono::seconds span);

}  // namespace velk
