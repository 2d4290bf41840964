#include "installer/remote.h"

#include <openssl/evp.h>
#include <sys/stat.h>

#include <cerrno>
#include <system_error>

#include "fsutil/fsutil.h"
#include "platform/home.h"
#include "platform/http.h"

namespace velk::installer {
namespace fs = std::filesystem;

namespace detail {

std::string sha256Hex(std::string_view data) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(data.data(), data.size(), digest, &length, EVP_sha256(), nullptr);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(length * 2);
  for (unsigned int i = 0; i < length; ++i) {
    hex.push_back(kHex[digest[i] >> 4]);
    hex.push_back(kHex[digest[i] & 0xf]);
  }
  return hex;
}

Result<fs::path> cacheDir() {
  auto home = platform::homeDir();
  if (!home) return fail(wrap("finding home directory", home.error()));
  return *home / ".velk";
}

fs::path cacheFileForURL(const fs::path& velkDir, std::string_view url) {
  return velkDir / "cache" / (sha256Hex(url) + ".yaml");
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
bool makeDirs(const fs::path& dir, mode_t mode) {
  std::error_code ec;
  if (fs::is_directory(dir, ec)) return true;
  if (!dir.parent_path().empty() && dir.parent_path() != dir && !makeDirs(dir.parent_path(), 0755)) {
    return false;
  }
  if (::mkdir(dir.c_str(), mode) == 0) return ::chmod(dir.c_str(), mode) == 0;
  return errno == EEXIST && fs::is_directory(dir, ec);  // made by a concurrent velk meanwhile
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
  if (ec && ec != std::errc::no_such_file_or_directory) {
    return fail(osError("remove", cache.string(), ec.value()));
  }
  fs::remove(*velkDir / "recipes.yaml", ec);  // usually absent; an old velk kept its copy here
  return {};
}

}  // namespace velk::installer
