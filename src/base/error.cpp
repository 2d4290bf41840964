/*
 * Builds errors from a cause or an OS error number, setting the kind callers test.
 */
#include "base/error.h"

#include <cerrno>
#include <cstring>

namespace velk {

Error wrap(std::string_view context, const Error& cause) {
  Error e(fmt::format("{}: {}", context, cause.message()), cause.kind());
  // The constructor leaves the exit code at 1, so without this a wrapped Error::exit(3) would lose
  // its 3.
  e.exitCode_ = cause.exitCode_;
  return e;
}

Error osError(std::string_view op, std::string_view path, int err) {
  return Error(fmt::format("{} {}: {}", op, path, std::strerror(err)),
               err == ENOENT ? ErrorKind::NotFound : ErrorKind::Generic);
}

Error osError(std::string_view op, int err) {
  return Error(fmt::format("{}: {}", op, std::strerror(err)),
               err == ENOENT ? ErrorKind::NotFound : ErrorKind::Generic);
}

}  // namespace velk
