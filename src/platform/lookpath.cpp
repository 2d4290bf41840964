#include "platform/lookpath.h"

#include <sys/stat.h>
#include <unistd.h>

#include "base/quote.h"

namespace velk::platform {
namespace {

bool isExecutableFile(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return false;
  return S_ISREG(st.st_mode) && (st.st_mode & 0111) != 0;
}

Error notFound(std::string_view name) {
  return Error("exec: " + quote(name) + ": executable file not found in $PATH", ErrorKind::NotFound);
}

}  // namespace

Result<std::string> lookPath(std::string_view name, std::string_view searchPath) {
  if (name.empty()) return fail(notFound(name));
  if (name.find('/') != std::string_view::npos) {
    std::string path(name);
    if (isExecutableFile(path)) return path;
    return fail(Error("exec: " + quote(name) + ": not an executable file", ErrorKind::NotFound));
  }
  std::size_t start = 0;
  while (start <= searchPath.size()) {
    std::size_t end = searchPath.find(kPathListSeparator, start);
    if (end == std::string_view::npos) end = searchPath.size();
    const std::string_view dir = searchPath.substr(start, end - start);
    if (!dir.empty() && dir.front() == '/') {
      std::string candidate(dir);
      if (candidate.back() != '/') candidate += '/';
      candidate += name;
      if (isExecutableFile(candidate)) return candidate;
    }
    start = end + 1;
  }
  return fail(notFound(name));
}

Result<std::string> lookPathIn(std::string_view name, const std::optional<EnvList>& env) {
  if (!env) {
    const auto own = getEnv(std::string(kPathVar).c_str());
    return lookPath(name, own.value_or(""));
  }
  return lookPath(name, envLookup(*env, kPathVar).value_or(""));
}

}  // namespace velk::platform
