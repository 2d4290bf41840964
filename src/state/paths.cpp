#include "state/paths.h"

#include "platform/file.h"
#include "platform/home.h"
#include "platform/sha256.h"
#include "state/files.h"

namespace velk::state {

namespace fs = std::filesystem;

namespace {

constexpr const char* kStateDirName = ".velk";
constexpr platform::FileMode kStateDirMode = 0700;

// A file or directory directly in ~/.velk.
Result<fs::path> inStateDir(std::string_view name) {
  auto dir = StateDir();
  if (!dir) return fail(dir.error());
  return *dir / name;
}

}  // namespace

Result<fs::path> StateDir() {
  auto home = platform::homeDir();
  if (!home) return fail(wrap("getting home directory", home.error()));
  return *home / kStateDirName;
}

Result<fs::path> EnsureStateDir() {
  auto dir = StateDir();
  if (!dir) return fail(dir.error());
  if (auto made = MakeDirs(*dir, kStateDirMode); !made) return fail(made.error());
  // An existing directory may have been created wider by hand or by an older tool.
  (void)platform::setMode(*dir, kStateDirMode);
  return dir;
}

Result<fs::path> AccountsFile() { return inStateDir("accounts.json"); }
Result<fs::path> AccountProfilesDir() { return inStateDir("accounts"); }
Result<fs::path> ProjectsFile() { return inStateDir("projects.json"); }
Result<fs::path> UserConfigFile() { return inStateDir("config.yaml"); }
Result<fs::path> RecipeCacheDir() { return inStateDir("cache"); }
Result<fs::path> LegacyRecipesFile() { return inStateDir("recipes.yaml"); }

fs::path RecipeCacheFile(const fs::path& stateDir, std::string_view url) {
  return stateDir / "cache" / (platform::sha256Hex(url) + ".yaml");
}

fs::path ProjectShimDirName() { return fs::path(kStateDirName) / "shims"; }
fs::path ProjectStoreDirName() { return fs::path(kStateDirName) / "store"; }
fs::path ProjectShimDir(const fs::path& projectDir) { return projectDir / ProjectShimDirName(); }
fs::path ProjectStoreDir(const fs::path& projectDir) { return projectDir / ProjectStoreDirName(); }

}  // namespace velk::state
