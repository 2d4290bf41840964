/*
 * Turns a program name into the path of a file to start. Both platform forms of lookPath refuse an
 * empty name, test a name that holds a separator directly, and otherwise give searchDirs a
 * callback that joins directory and name; the first hit ends the walk. lookPathIn only chooses
 * which PATH value is searched. Nothing is cached, so each call looks at the file system anew.
 */
#include "platform/lookpath.h"

#ifdef _WIN32
#include <windows.h>

#include <vector>

#include "base/strings.h"
#include "platform/unicode.h"
#else
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "base/quote.h"

namespace velk::platform {
namespace {

Error notFound(std::string_view name) {
  return Error("exec: " + quote(name) + ": executable file not found in $PATH", ErrorKind::NotFound);
}

// Has the same kind as notFound, so a caller that tests the kind treats both alike; only the text
// differs.
Error notExecutable(std::string_view name) {
  return Error("exec: " + quote(name) + ": not an executable file", ErrorKind::NotFound);
}

// Calls `each` with every directory of the search path that may be searched: empty entries and
// relative ones (which would make the result depend on the working directory) are skipped.
template <typename Fn>
std::optional<std::string> searchDirs(std::string_view searchPath, Fn each) {
  std::size_t start = 0;
  while (start <= searchPath.size()) {
    std::size_t end = searchPath.find(kPathListSeparator, start);
    // The last entry has no separator behind it. For "/bin:/usr" (9 characters) start goes 0, 5,
    // 10, and 10 ends the loop; an empty search path gives one empty entry, which is skipped.
    if (end == std::string_view::npos) end = searchPath.size();
    const std::string_view dir = searchPath.substr(start, end - start);
#ifdef _WIN32
    const bool absolute = !dir.empty() && pathFromText(dir).is_absolute();
#else
    const bool absolute = !dir.empty() && dir.front() == '/';
#endif
    if (absolute) {
      if (auto hit = each(dir)) return hit;
    }
    start = end + 1;
  }
  return std::nullopt;
}

#ifdef _WIN32
bool isFile(const std::string& path) {
  const DWORD attrs = ::GetFileAttributesW(widen(path).c_str());
  return attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

std::vector<std::string> executableExtensions() {
  std::vector<std::string> exts;
  for (const auto& e : split(getEnv("PATHEXT").value_or(""), ";")) {
    // front() below needs at least one character.
    if (e.empty()) continue;
    std::string ext = toLowerAscii(e);
    if (ext.front() != '.') ext.insert(0, 1, '.');
    exts.push_back(std::move(ext));
  }
  if (exts.empty()) exts = {".com", ".exe", ".bat", ".cmd"};
  return exts;
}

// Extensions are compared in lower case, but the file is tested and returned as spelled in `base`.
// A plain "tool" never counts as itself, even if such a file exists; "tool.exe" does, and if it is
// no file, "tool.exe.com" and the like are still tried.
std::optional<std::string> findExecutable(const std::string& base, const std::vector<std::string>& exts) {
  const std::string lower = toLowerAscii(base);
  for (const auto& ext : exts) {
    if (lower.size() > ext.size() && lower.ends_with(ext) && isFile(base)) return base;
  }
  for (const auto& ext : exts) {
    if (std::string candidate = base + ext; isFile(candidate)) return candidate;
  }
  return std::nullopt;
}
#else
bool isExecutableFile(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return false;
  // Directories carry execute bits too, hence the regular-file test. Any one of the three bits is
  // enough, so a hit may still be a file this user cannot start.
  return S_ISREG(st.st_mode) && (st.st_mode & 0111) != 0;
}
#endif

}  // namespace

#ifdef _WIN32
Result<std::string> lookPath(std::string_view name, std::string_view searchPath) {
  if (name.empty()) return fail(notFound(name));
  const auto exts = executableExtensions();
  if (name.find_first_of(":\\/") != std::string_view::npos) {
    if (auto hit = findExecutable(std::string(name), exts)) return *hit;
    return fail(notExecutable(name));
  }
  auto hit = searchDirs(searchPath, [&](std::string_view dir) {
    std::string base(dir);
    if (base.back() != '\\' && base.back() != '/') base += '\\';
    base += name;
    return findExecutable(base, exts);
  });
  if (hit) return *hit;
  return fail(notFound(name));
}
#else
Result<std::string> lookPath(std::string_view name, std::string_view searchPath) {
  if (name.empty()) return fail(notFound(name));
  if (name.find('/') != std::string_view::npos) {
    std::string path(name);
    if (isExecutableFile(path)) return path;
    return fail(notExecutable(name));
  }
  auto hit = searchDirs(searchPath, [&](std::string_view dir) -> std::optional<std::string> {
    std::string candidate(dir);
    // searchDirs passes no empty directory, so back() is valid; "/" and "sh" give "/sh".
    if (candidate.back() != '/') candidate += '/';
    candidate += name;
    if (isExecutableFile(candidate)) return candidate;
    return std::nullopt;
  });
  if (hit) return *hit;
  return fail(notFound(name));
}
#endif

Result<std::string> lookPathIn(std::string_view name, const std::optional<EnvList>& env) {
  if (!env) {
    const auto own = getEnv(std::string(kPathVar).c_str());
    return lookPath(name, own.value_or(""));
  }
  for (const auto& entry : *env) {
    // The 1 steps over the "=" after the variable's name.
    if (isPathEntry(entry)) return lookPath(name, std::string_view(entry).substr(kPathVar.size() + 1));
  }
  return lookPath(name, "");
}

}  // namespace velk::platform
