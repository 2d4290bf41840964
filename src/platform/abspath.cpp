#include "platform/abspath.h"

#include <filesystem>
#include <system_error>
#include <vector>

#include "base/strings.h"
#include "platform/file.h"
#include "platform/unicode.h"

namespace velk::platform {

namespace fs = std::filesystem;

#ifdef _WIN32

bool isPathSeparator(char c) { return c == '\\' || c == '/'; }

Result<std::string> absolutePathText(std::string_view p) {
  fs::path path = pathFromText(p);
  if (path.has_root_name() && !path.has_root_directory() && !path.has_relative_path()) {
    path /= "\\";
  }
  std::error_code ec;
  fs::path abs = fs::absolute(path, ec);
  if (ec) return fail(Error("getwd: " + ec.message()));
  abs = abs.lexically_normal();
  abs.make_preferred();
  std::string out = pathText(abs);
  const std::size_t root = pathText(abs.root_path()).size();
  while (out.size() > root && isPathSeparator(out.back())) out.pop_back();
  return out;
}

#else

namespace {

// "." and ".." resolved, repeated "/" collapsed, no trailing "/" except for the root itself.
std::string cleanPath(std::string_view p) {
  const bool rooted = !p.empty() && p.front() == '/';
  std::vector<std::string> parts;
  for (const auto& part : split(p, "/")) {
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (!parts.empty() && parts.back() != "..") {
        parts.pop_back();
      } else if (!rooted) {
        parts.push_back(part);  // a relative path may climb above its start
      }
      continue;
    }
    parts.push_back(part);
  }
  const std::string body = join(parts, "/");
  if (rooted) return "/" + body;
  return body.empty() ? "." : body;
}

}  // namespace

bool isPathSeparator(char c) { return c == '/'; }

Result<std::string> absolutePathText(std::string_view p) {
  std::string text(p);
  if (text.empty() || text.front() != '/') {
    std::error_code ec;
    const fs::path cwd = fs::current_path(ec);
    if (ec) return fail(osError("getwd", ec.value()));
    text = pathText(cwd) + "/" + text;
  }
  return cleanPath(text);
}

#endif

bool isWithin(std::string_view path, std::string_view base) {
  // Clean paths use the system's own separator only ("\\" on Windows).
  constexpr char kSeparator = static_cast<char>(fs::path::preferred_separator);
  if (path == base) return true;
  if (base.empty() || !path.starts_with(base)) return false;
  // A root ("/", "C:\\") is the one clean path that ends in a separator.
  if (base.back() == kSeparator) return true;
  return path.size() > base.size() && path[base.size()] == kSeparator;
}

}  // namespace velk::platform
