#pragma once
// Paths and file-system errors as the installer handles them on every system velk builds for.

#include <filesystem>
#include <string_view>
#include <system_error>

#include <fmt/format.h>

#include "base/error.h"
#include "platform/file.h"
#include "platform/unicode.h"

namespace velk::installer {

// UTF-8 text (recipe names, release tags) as a path, without the narrow code page of Windows.
using platform::pathFromText;

// The error of a std::filesystem call, worded like velk's other OS errors ("OP PATH: reason").
// errno values keep the C library's wording; codes of the system itself (Windows reports some
// through its own error numbers) carry the system's message.
inline Error fsError(std::string_view op, const std::filesystem::path& path, const std::error_code& ec) {
  if (ec.category() == std::generic_category()) return osError(op, platform::pathText(path), ec.value());
  return Error(fmt::format("{} {}: {}", op, platform::pathText(path), ec.message()));
}

}  // namespace velk::installer
