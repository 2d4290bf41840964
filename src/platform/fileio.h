#pragma once
// Whole-file reading with the OS's own error wording.

#include <filesystem>
#include <string>

#include "base/error.h"

namespace velk::platform {

// The file's bytes. Errors: "open PATH: <OS error>" (kind NotFound for a missing file),
// "read PATH: <OS error>".
Result<std::string> readWholeFile(const std::filesystem::path& path);

}  // namespace velk::platform
