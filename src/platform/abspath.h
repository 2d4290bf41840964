#pragma once
// How this system spells an absolute path: which characters separate its parts, and the clean
// absolute form paths are compared in.

#include <string>
#include <string_view>

#include "base/error.h"

namespace velk::platform {

// "/" on POSIX; "\\" and "/" on Windows.
bool isPathSeparator(char c);

// The absolute, lexically clean text of `p`: made absolute against the working directory, "."
// and ".." resolved, repeated separators collapsed, no trailing separator except for a root.
// Letter case is kept. Windows: separators become "\\", and a bare drive "D:" is that drive's
// root "D:\\" (not the working directory Windows keeps for it). Error: "getwd: CAUSE".
Result<std::string> absolutePathText(std::string_view p);

}  // namespace velk::platform
