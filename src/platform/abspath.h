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

// Whether `path` is `base` or lies below it, both in the clean form above (the system's own
// separator, no trailing one but a root's, no "." or ".."). Compared as text, element by
// element: "/a/bc" is not below "/a/b", and a root covers every path that starts with it.
bool isWithin(std::string_view path, std::string_view base);

}  // namespace velk::platform
