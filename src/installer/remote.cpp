#include "installer/remote.h"

#include <system_error>

#include "base/strings.h"
#include "state/files.h"
#include "state/paths.h"
#include "installer/files.h"
#include "platform/file.h"
#include "platform/http.h"

namespace velk::installer {
namespace fs = std::filesystem;

namespace detail {

Result<std::string> download(const std::string& url, std::chrono::milliseconds timeout) {
  platform::HttpRequest request;
  request.url = url;
  request.timeout = timeout;
  request.followRedirects = true;
  // Over the cap the download fails instead of keeping a cut copy: a file cut mid-line can
  // still parse and then name the wrong package.
  request.maxBytes = kMaxRecipesBytes;
  auto response = platform::httpGet(request);
  if (!response) return fail(wrap(fmt::format("fetching {}", urlForDisplay(url)), response.error()));
  if (response->status != 200) return fail(errorf("fetching {}: HTTP {}", urlForDisplay(url), response->status));
  return std::move(response->body);
}

namespace {

// The cache holds nothing secret; other tools of the user may read it.
constexpr platform::FileMode kCacheDirMode = 0755;

bool isFresh(const fs::path& file) {
  const auto age = recipeCacheAge(file);
  return age && age->fresh;
}

}  // namespace

fs::path fetchRemoteRecipes(const std::string& url, std::chrono::milliseconds timeout) {
  if (url.empty()) return {};
  // ~/.velk holds credentials too, so it is made (and kept) private before the cache goes in.
  auto stateDir = state::ensureStateDir();
  if (!stateDir) return {};
  const fs::path file = state::recipeCacheFile(*stateDir, url);
  if (!state::makeDirs(file.parent_path(), kCacheDirMode, state::ModeRule::Exact)) return {};

  std::error_code ec;
  if (fs::is_regular_file(file, ec) && isFresh(file)) return file;

  auto body = download(url, timeout);
  if (!body) {
    // A stale copy beats none; it stays as it is until a download succeeds.
    return fs::is_regular_file(file, ec) ? file : fs::path();
  }
  if (state::WriteFileAtomic(file, *body, 0644)) return file;
  fs::path tmp = file;
  tmp += ".tmp";
  if (state::WriteFileAtomic(tmp, *body, 0644)) return tmp;
  return {};
}

}  // namespace detail

std::optional<CacheAge> recipeCacheAge(const fs::path& file) {
  std::error_code ec;
  const auto modified = fs::last_write_time(file, ec);
  if (ec) return std::nullopt;
  const auto age = fs::file_time_type::clock::now() - modified;
  return CacheAge{std::chrono::duration_cast<std::chrono::minutes>(age), age < detail::kCacheFreshFor};
}

fs::path FetchRemoteRecipes(const std::string& url) {
  return detail::fetchRemoteRecipes(url, detail::kDownloadTimeout);
}

Result<void> ClearRecipeCache() {
  auto cache = state::recipeCacheDir();
  if (!cache) return fail(cache.error());
  std::error_code ec;
  fs::remove_all(*cache, ec);
  if (ec && ec != std::errc::no_such_file_or_directory) return fail(fsError("remove", *cache, ec));
  auto legacy = state::legacyRecipesFile();
  if (!legacy) return fail(legacy.error());
  fs::remove(*legacy, ec);  // usually absent; an old velk kept its copy here
  return {};
}

}  // namespace velk::installer
