/*
 * Reads and sets a file's user and group ids; on Windows reading yields none and setting reports
 * success, so callers need no platform branch of their own.
 */
#include "platform/owner.h"

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#endif

#include "platform/file.h"

namespace velk::platform {

#ifdef _WIN32

std::optional<FileOwner> fileOwner(const std::filesystem::path&) { return std::nullopt; }

Result<void> setOwner(const std::filesystem::path&, const FileOwner&) { return {}; }

#else

std::optional<FileOwner> fileOwner(const std::filesystem::path& path) {
  struct stat st {};
  // Every lstat failure gives none, a directory that may not be searched as well as a missing
  // file.
  if (::lstat(path.c_str(), &st) != 0) return std::nullopt;
  return FileOwner{st.st_uid, st.st_gid};
}

Result<void> setOwner(const std::filesystem::path& path, const FileOwner& owner) {
  if (::lchown(path.c_str(), static_cast<uid_t>(owner.uid), static_cast<gid_t>(owner.gid)) != 0) {
    return fail(osError("chown", pathText(path), errno));
  }
  return {};
}

#endif

}  // namespace velk::platform
