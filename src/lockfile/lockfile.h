#pragma once
// velk.lock, beside velk.yaml: the exact version of every tool and of the provider's CLI, and for
// GitHub release assets the exact file of every platform with its SHA-256, so that a team and
// its CI install the same bytes. This header holds the record, its strict reader and its
// writer; lockfile/resolve.h makes a lock, lockfile/update.h keeps it current.
//
// The text (keys always in this order, tools sorted by name, assets by platform):
//
//   lock_version: 1
//   platforms: [darwin-amd64, darwin-arm64, linux-amd64, linux-arm64, windows-amd64]
//   provider:
//     name: claude
//     version: 2.0.14
//     manager: npm
//     package: "@anthropic-ai/claude-code"
//     exact: true
//   tools:
//     - name: gh
//       constraint: ^2.40
//       version: 2.40.1
//       assets:
//         - platform: linux-amd64
//           repo: cli/cli
//           tag: v2.40.1
//           asset: gh_2.40.1_linux_amd64.tar.gz
//           url: https://github.com/cli/cli/releases/download/v2.40.1/gh_2.40.1_linux_amd64.tar.gz
//           sha256: 0b3c...
//
// An entry's version, manager and assets may each be absent (no version known, no package
// manager on the machine that locked, no release asset for any platform).

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace velk::lockfile {

inline constexpr std::string_view kFileName = "velk.lock";
inline constexpr int kLockVersion = 1;

// One platform's release asset.
struct Asset {
  std::string Platform;  // "linux-amd64"
  std::string Repo;      // "owner/repo"
  std::string Tag;       // as GitHub names the release, "v2.40.1"
  std::string Name;      // the asset's file name
  std::string URL;
  std::string Sha256;  // 64 lower-case hex digits

  bool operator==(const Asset&) const = default;
};

// The provider or one tool.
struct Entry {
  std::string Name{};
  std::string Constraint{};  // velk.yaml's, as written; always empty for the provider
  std::string Version{};     // the version chosen; empty when none could be known
  std::string Manager{};     // the package manager of the machine that locked; empty: none
  std::string Package{};     // what the manager installs
  bool Exact = false;      // the manager installs Version exactly (npm, pip, pipx)
  std::vector<Asset> Assets{};  // sorted by platform

  const Asset* assetFor(std::string_view platform) const;
  bool operator==(const Entry&) const = default;
};

struct Lock {
  std::vector<std::string> Platforms;  // sorted
  std::optional<Entry> Provider;
  std::vector<Entry> Tools;  // sorted by name, names unique

  const Entry* tool(std::string_view name) const;
  bool operator==(const Lock&) const = default;
};

// A platform name "OS-ARCH": OS one of linux, darwin, windows; ARCH letters, digits and "_".
bool validPlatform(std::string_view platform);

// The strict reader: every key known, each once, every value of its type, lock_version 1,
// tools unique by name, sha256 values 64 hex digits. Errors: "line L, column C: WHAT" (from 1).
Result<Lock> Parse(std::string_view text);

// The text of `lock` (sorted as above), ending with a line feed. Parse(Marshal(l)) == l for a
// lock whose texts are valid UTF-8.
std::string Marshal(const Lock& lock);

// DIR/velk.lock.
std::filesystem::path pathIn(const std::filesystem::path& projectDir);

// The lock of the project, none when there is no velk.lock. Errors: "reading PATH: CAUSE",
// "parsing PATH: CAUSE".
Result<std::optional<Lock>> read(const std::filesystem::path& projectDir);

// Writes the lock into the project atomically (a reader sees the old or the new file, never a
// part), keeping an existing file's owner and mode (a new one gets what the umask leaves of 0666), under the project's lock file
// so that two velk runs do not interleave. Returns true when the bytes changed; an unchanged
// file is not touched. Error: "writing PATH: CAUSE".
Result<bool> write(const std::filesystem::path& projectDir, const Lock& lock);

}  // namespace velk::lockfile
