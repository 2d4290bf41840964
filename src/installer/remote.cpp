#include "installer/remote.h"

#include <cerrno>
#include <system_error>

#include "fsutil/fsutil.h"
#include "installer/files.h"
#include "platform/file.h"
#include "platform/home.h"
#include "platform/http.h"
#include "platform/sha256.h"

namespace velk::installer {
namespace fs = std::filesystem;

namespace detail {

Result<fs::path> cacheDir() {
  auto home = platform::homeDir();
  if (!home) return fail(wrap("finding home directory", home.error()));
  return *home / ".velk";
}

fs::path cacheFileForURL(const fs::path& velkDir, std::string_view url) {
  return velkDir / "cache" / (platform::sha256Hex(url) + ".yaml");
}

Result<std::string> download(const std::string& url, std::chrono::milliseconds timeout) {
  platform::HttpRequest request;
  request.url = url;
  request.timeout = timeout;
  request.followRedirects = true;
  // Over the cap the download fails instead of keeping a cut copy: a file cut mid-line can
  // still parse and then name the wrong package.
  request.maxBytes = kMaxRecipesBytes;
  auto response = platform::httpGet(request);
  if (!response) return fail(wrap(fmt::format("fetching {}", url), response.error()));
  if (response->status != 200) return fail(errorf("fetching {}: HTTP {}", url, response->status));
  return std::move(response->body);
}

namespace {

// Creates `dir` (and missing parents) with `mode` exactly, whatever the umask.
bool makeDirs(const fs::path& dir, platform::FileMode mode) {
  std::error_code ec;
  if (fs::is_directory(dir, ec)) return true;
  if (!dir.parent_path().empty() && dir.parent_path() != dir && !makeDirs(dir.parent_path(), 0755)) {
    return false;
  }
  const int err = platform::makeDir(dir, mode);
  if (err == 0) return platform::setMode(dir, mode).has_value();
  return err == EEXIST && fs::is_directory(dir, ec);  // made by a concurrent velk meanwhile
}

bool isFresh(const fs::path& file) {
  std::error_code ec;
  const auto modified = fs::last_write_time(file, ec);
  if (ec) return false;
  return fs::file_time_type::clock::now() - modified < kCacheFreshFor;
}

}  // namespace

fs::path fetchRemoteRecipes(const std::string& url, std::chrono::milliseconds timeout) {
  if (url.empty()) return {};
  // ~/.velk holds credentials too, so it is made (and kept) private before the cache goes in.
  auto velkDir = fsutil::VelkDir();
  if (!velkDir) return {};
  const fs::path file = cacheFileForURL(*velkDir, url);
  if (!makeDirs(file.parent_path(), 0755)) return {};

  std::error_code ec;
  if (fs::is_regular_file(file, ec) && isFresh(file)) return file;

  auto body = download(url, timeout);
  if (!body) {
    // A stale copy beats none; it stays as it is until a download succeeds.
    return fs::is_regular_file(file, ec) ? file : fs::path();
  }
  if (fsutil::WriteFileAtomic(file, *body, 0644)) return file;
  fs::path tmp = file;
  tmp += ".tmp";
  if (fsutil::WriteFileAtomic(tmp, *body, 0644)) return tmp;
  return {};
}

}  // namespace detail

fs::path FetchRemoteRecipes(const std::string& url) {
  return detail::fetchRemoteRecipes(url, detail::kDownloadTimeout);
}

Result<void> ClearRecipeCache() {
  auto velkDir = detail::cacheDir();
  if (!velkDir) return fail(velkDir.error());
  const fs::path cache = *velkDir / "cache";
  std::error_code ec;
  fs::remove_all(cache, ec);
  if (ec && ec != std::errc::no_such_file_or_directory) return fail(fsError("remove", cache, ec));
  fs::remove(*velkDir / "recipes.yaml", ec);  // usually absent; an old velk kept its copy here
  return {};
}

}  // namespace velk::installer
