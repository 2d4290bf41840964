#pragma once
// The remote recipe file: fetched at most once an hour per URL into ~/.velk/cache/, and used
// from there. Best effort throughout: any failure means "no remote recipes", never an error.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace velk::installer {

// The local file to load for `url`: the fresh cache file, a newly downloaded copy, or a stale
// copy when the download fails. Empty when there is none (or the URL is empty).
std::filesystem::path FetchRemoteRecipes(const std::string& url);

// How old a cached recipe file is, and whether it is fresh: used as it is, without downloading
// it again. nullopt when its time cannot be read.
struct CacheAge {
  std::chrono::minutes age;
  bool fresh = false;
};
std::optional<CacheAge> recipeCacheAge(const std::filesystem::path& file);

// Removes ~/.velk/cache/ with everything in it (a missing one is fine) and a stray
// ~/.velk/recipes.yaml.
Result<void> ClearRecipeCache();

namespace detail {

inline constexpr std::chrono::milliseconds kDownloadTimeout{15000};
inline constexpr std::uint64_t kMaxRecipesBytes = 1048576;
inline constexpr std::chrono::seconds kCacheFreshFor{3600};

// The body of a 200 answer. Redirects are followed; a body over kMaxRecipesBytes is refused.
Result<std::string> download(const std::string& url, std::chrono::milliseconds timeout);
// FetchRemoteRecipes with the download time-out given, so that tests need not wait 15 s.
std::filesystem::path fetchRemoteRecipes(const std::string& url, std::chrono::milliseconds timeout);

}  // namespace detail
}  // namespace velk::installer
