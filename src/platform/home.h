#pragma once
#include <filesystem>

#include "base/error.h"

namespace velk::platform {

// $HOME; when unset or empty, the password database's entry for the current user.
Result<std::filesystem::path> homeDir();

// Whether the file descriptor is a terminal (progress display, colour decisions).
bool isTerminal(int fd);

// True when velk runs with root rights (package managers then run without sudo).
bool runningAsRoot();

// Operating system and architecture names as release assets use them: "linux"/"darwin",
// "amd64"/"arm64".
const char* osName();
const char* archName();

}  // namespace velk::platform
