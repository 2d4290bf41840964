/*
 * Builds paths by joining fixed names onto the home directory that platform::homeDir reports, and
 * passes a failed lookup back to the caller as an error. The per-user files go through inStateDir
 * and stateDir, while the functions given a directory are plain joins with no failure to report.
 * This code and state/files lean on each other: ensureStateDir uses makeDirs from there, and
 * lockStateFile there calls ensureStateDir.
 */
#include "state/paths.h"

#include "platform/file.h"
#include "platform/home.h"
#include "platform/sha256.h"
#include "state/files.h"

namespace velk::state {

namespace fs = std::filesystem;

namespace {

// Names both the per-user directory and a project's own, so a change here moves the two together.
constexpr const char* kStateDirName = ".velk";
constexpr platform::FileMode kStateDirMode = 0700;

// A file or directory directly in ~/.velk.
Result<fs::path> inStateDir(std::string_view name) {
  // Not ensureStateDir: asking for a path must not create the directory. A reader takes a missing
  // file as absent, and lockStateFile makes the directory before a change.
  auto dir = stateDir();
  if (!dir) return fail(dir.error());
  return *dir / name;
}

}  // namespace

Result<fs::path> stateDir() {
  auto home = platform::homeDir();
  if (!home) return fail(wrap("getting home directory", home.error()));
  return *home / kStateDirName;
}

Result<fs::path> ensureStateDir() {
  auto dir = stateDir();
  if (!dir) return fail(dir.error());
  // Here the umask may still take bits from the mode, and an existing directory keeps the one it
  // has; the setMode below settles both cases.
  if (auto made = makeDirs(*dir, kStateDirMode); !made) return fail(made.error());
  // An existing directory may have been created wider by hand or by an older tool.
  (void)platform::setMode(*dir, kStateDirMode);
  return dir;
}

fs::path userBinDir(const fs::path& home) { return home / ".local" / "bin"; }

Result<fs::path> userPrefix() {
  auto home = platform::homeDir();
  if (!home) return fail(wrap("getting home directory", home.error()));
  return *home / ".local";
}

Result<fs::path> userBinDir() {
  auto home = platform::homeDir();
  if (!home) return fail(wrap("getting home directory", home.error()));
  return userBinDir(*home);
}

Result<fs::path> accountsFile() { return inStateDir("accounts.json"); }
Result<fs::path> accountProfilesDir() { return inStateDir("accounts"); }
Result<fs::path> projectsFile() { return inStateDir("projects.json"); }
Result<fs::path> userConfigFile() { return inStateDir("config.yaml"); }
Result<fs::path> recipeCacheDir() { return inStateDir("cache"); }
Result<fs::path> placedFile() { return inStateDir("placed.json"); }
Result<fs::path> trustFile() { return inStateDir("trust.json"); }
Result<fs::path> legacyRecipesFile() { return inStateDir("recipes.yaml"); }

// Hashing gives a name of fixed length without separators, whatever characters the URL holds.
fs::path recipeCacheFile(const fs::path& stateDir, std::string_view url) {
  return stateDir / "cache" / (platform::sha256Hex(url) + ".yaml");
}

fs::path projectShimDirName() { return fs::path(kStateDirName) / "shims"; }
fs::path projectStoreDirName() { return fs::path(kStateDirName) / "store"; }
fs::path projectShimDir(const fs::path& projectDir) { return projectDir / projectShimDirName(); }
fs::path projectStoreDir(const fs::path& projectDir) { return projectDir / projectStoreDirName(); }

}  // namespace velk::state
