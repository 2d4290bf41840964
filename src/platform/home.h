#pragma once
// The user's home directory, below which velk keeps its state.

#include <filesystem>

#include "base/error.h"

namespace velk::platform {

// POSIX: $HOME; when unset or empty, the password database's entry for the current user.
// Windows: %USERPROFILE%; when unset or empty, the profile folder the system names.
Result<std::filesystem::path> homeDir();

}  // namespace velk::platform
