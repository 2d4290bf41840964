#pragma once
// The velk.lock steps that several commands share: the cooling-off setting, keeping the lock in
// line after velk.yaml changed, and holding a check report against the locked versions.

#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "base/error.h"
#include "cmd/context.h"
#include "cmd/report.h"
#include "installer/installer.h"
#include "installer/recipes.h"
#include "installer/release_age.h"
#include "lockfile/lockfile.h"

namespace velk::cmd {

// The cooling-off period for GitHub releases: VELK_MIN_RELEASE_AGE when set and not empty, else
// min_release_age of ~/.velk/config.yaml, else off. Errors: "VELK_MIN_RELEASE_AGE: invalid
// duration ...", and those of reading ~/.velk/config.yaml.
Result<installer::ReleaseAge> releaseAge(Context& ctx);

// After velk.yaml changed (add, remove, install): when the project has a velk.lock, its entries
// are brought in line with velk.yaml: tools new to it are resolved, tools gone from it dropped,
// tools whose constraint changed resolved again, and every other entry kept as it is. Prints
// "Updated PATH" when the file changed. Without a velk.lock nothing happens.
Result<void> updateLockAfterEdit(Context& ctx, const std::filesystem::path& projectDir);

// Whether installs must follow velk.lock: --locked, or VELK_LOCKED set to 1, true, yes or on (any
// letter case); 0, false, no, off or the empty value mean no.
// Error: "VELK_LOCKED=\"x\" is neither yes nor no: ..." for any other value.
Result<bool> lockedInstall(const Context& ctx);

// velk.lock of the project for a command that needs it. Error: "velk.lock not found in DIR —
// run 'velk lock'", and those of lockfile::read.
Result<lockfile::Lock> requireLock(const std::filesystem::path& projectDir);

// The version the provider program reports, or empty.
std::string providerVersion(const Project& p);

// Holds the report against the lock: a tool (and the provider) installed at another version
// than the locked one fails, shown as "FAIL  NAME vINSTALLED (locked VERSION)".
void applyLock(Report& report, const lockfile::Lock& lock, const std::string& providerSeen);

// For `install --locked`: refuses a lock that is stale against velk.yaml or does not fit this
// machine, and pins every tool to install (and the provider when `provider` is set) to the
// locked asset or version. Prints each problem and returns exit status 1 before anything is
// installed.
Result<void> pinLocked(Context& ctx, installer::Installer& inst, const Project& p, const lockfile::Lock& lock,
                       const installer::RecipeTable& recipes, const std::vector<std::string>& tools, bool provider);

}  // namespace velk::cmd
