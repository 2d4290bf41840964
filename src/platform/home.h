#pragma once
#include <filesystem>

#include "base/error.h"

namespace velk::platform {

// POSIX: $HOME; when unset or empty, the password database's entry for the current user.
// Windows: %USERPROFILE%; when unset or empty, the profile folder the system names.
Result<std::filesystem::path> homeDir();

// Whether the file descriptor is a terminal (progress display, colour decisions).
bool isTerminal(int fd);

// True when velk runs with root rights (package managers then run without sudo). Never on
// Windows, where there is no sudo to leave out.
bool runningAsRoot();

// Operating system and architecture names as release assets use them: "linux"/"darwin"/
// "windows", "amd64"/"arm64".
const char* osName();
const char* archName();

}  // namespace velk::platform
