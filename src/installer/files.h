#pragma once
// Paths and file-system errors as the installer handles them on every system velk builds for.

#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#include <fmt/format.h>

#include "base/error.h"
#include "platform/file.h"

namespace velk::installer {

// A path from UTF-8 text (recipe names, release tags). A plain std::string would be read in the
// system's narrow code page on Windows. Text that is not UTF-8 at all (only Windows converts, and
// refuses it) is taken byte for byte.
inline std::filesystem::path pathFromText(std::string_view text) {
  try {
    return std::filesystem::path(std::u8string(text.begin(), text.end()));
  } catch (const std::exception&) {
    return std::filesystem::path(std::string(text));
  }
}

// The error of a std::filesystem call, worded like velk's other OS errors ("OP PATH: reason").
// errno values keep the C library's wording; codes of the system itself (Windows reports some
// through its own error numbers) carry the system's message.
inline Error fsError(std::string_view op, const std::filesystem::path& path, const std::error_code& ec) {
  if (ec.category() == std::generic_category()) return osError(op, platform::pathText(path), ec.value());
  return Error(fmt::format("{} {}: {}", op, platform::pathText(path), ec.message()));
}

}  // namespace velk::installer
