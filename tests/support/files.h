#pragma once
// Reading and writing a whole file, for the fixtures and checks of every test binary. Both work
// on bytes (no line-end translation on Windows) and throw when the file cannot be opened, so
// that a fixture that was never written fails the test where it went wrong instead of later.

#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>

namespace velk::testsupport {

// Replaces `file` with `content`, creating the directories above it.
inline void writeFile(const std::filesystem::path& file, std::string_view content) {
  if (file.has_parent_path()) std::filesystem::create_directories(file.parent_path());
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
  out.close();
  if (!out) throw std::runtime_error("cannot write " + file.string());
}

// The permission bits of `file` (07777 of its mode, as stat reports them), or -1 when it cannot be
// looked at.
inline int modeOf(const std::filesystem::path& file) {
  std::error_code ec;
  const auto status = std::filesystem::status(file, ec);
  if (ec) return -1;
  return static_cast<int>(status.permissions() & std::filesystem::perms::mask);
}

inline std::string readFile(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + file.string());
  return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace velk::testsupport
