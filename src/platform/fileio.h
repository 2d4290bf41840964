#pragma once
// Whole-file reading with the OS's own error wording.

#include <cstddef>
#include <filesystem>
#include <string>

#include "base/error.h"

namespace velk::platform {

// The file's bytes. Errors: "open PATH: <OS error>" (kind NotFound for a missing file),
// "read PATH: <OS error>".
Result<std::string> readWholeFile(const std::filesystem::path& path);

// The largest velk.yaml or state file velk reads: far above any real one, small enough that a
// hostile file cannot exhaust memory.
inline constexpr std::size_t kMaxInputFileSize = std::size_t{1} << 20;

// A file whose content velk parses (velk.yaml, the files under ~/.velk): refused unless it is a
// regular file of at most `limit` bytes, so that a link to a device or a FIFO neither hangs nor
// floods velk; opening never waits for a FIFO's writer. Errors as readWholeFile, and
// "read PATH: is a directory", "read PATH: not a regular file",
// "read PATH: larger than 1 MiB" (the limit in the largest whole unit).
Result<std::string> readInputFile(const std::filesystem::path& path,
                                  std::size_t limit = kMaxInputFileSize);

}  // namespace velk::platform
