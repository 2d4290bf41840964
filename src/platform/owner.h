#pragma once
// Who owns a file, so that a file velk replaces keeps its owner: a velk run by root (say under
// sudo) in a user's project must not leave that user a file they can no longer change. On
// Windows a replaced file takes its owner from the directory's rules, and nothing is done.

#include <filesystem>
#include <optional>

#include "base/error.h"

namespace velk::platform {

struct FileOwner {
  unsigned long uid = 0;
  unsigned long gid = 0;

  bool operator==(const FileOwner&) const = default;
};

// The owner of the file at `path` itself (a link is not followed); none when it does not exist
// or on Windows.
std::optional<FileOwner> fileOwner(const std::filesystem::path& path);

// Gives the file at `path` (not following a link) that owner. Error: "chown PATH: <OS reason>".
Result<void> setOwner(const std::filesystem::path& path, const FileOwner& owner);

}  // namespace velk::platform
