#pragma once
// Which files of a project's .velk/shims and .velk/store velk placed itself. A project's files
// come from wherever the repository came from, and a committed .velk/shims/git would otherwise
// run on the first check. So every shim and store program velk writes is recorded, with its
// SHA-256, in ~/.velk/placed.json under the project's directory: the repository cannot write
// there. A project's shims go first on PATH only while every file in .velk/shims and
// .velk/store is one velk placed, byte for byte; anything else is foreign and never run.

#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "base/error.h"

namespace velk::installer {

// A file velk did not place, or one that changed since.
struct ForeignFile {
  std::string path;    // relative to the project, elements joined by "/": ".velk/shims/git"
  std::string reason;  // kNotPlaced, kChanged or kLinkedDir
  // Whether `velk install` removes it: a file; but not .velk, its shims or its store in the form
  // of a link, through which velk refuses to write at all (the user decides what they are).
  bool replaceable = true;
  bool operator==(const ForeignFile&) const = default;
};

inline constexpr std::string_view kNotPlaced = "not placed by velk";
inline constexpr std::string_view kChanged = "changed since velk placed it";
inline constexpr std::string_view kLinkedDir = "not a directory velk made";

// The project's shims and store as velk finds them.
struct PlacedState {
  std::vector<ForeignFile> foreign;  // in path order
  // Whether the shims directory may go first on PATH: nothing foreign in shims or store.
  bool shimsUsable() const { return foreign.empty(); }
};

// Why the directory `dir` cannot be an entry of PATH (it contains the list separator, or a line
// break), or nullopt when it can.
std::optional<std::string> unfitForPath(std::string_view dir);

// A project whose shims directory cannot be a whole PATH entry has it reported (not replaceable)
// and nothing else looked at: its shims never go on PATH.
// Compares every file below P/.velk/shims and P/.velk/store with the record (reading, never
// running, any of them). A link or anything but a plain file is foreign; so is a .velk, shims or
// store directory that is a link. Missing directories are fine: nothing to run. A record that
// cannot be read vouches for nothing.
PlacedState inspectPlaced(const std::filesystem::path& projectDir);

// The shims directory to put first on PATH for the isolated project in `projectDir`: P/.velk/shims
// when inspectPlaced finds nothing foreign, else none. The one place that decides it.
std::optional<std::filesystem::path> verifiedShimDir(const std::filesystem::path& projectDir);

// Records the files at `relative` (paths below the project) as placed by velk, with their current
// digests. Errors: "recording what velk placed: CAUSE".
Result<void> recordPlaced(const std::filesystem::path& projectDir,
                          const std::vector<std::filesystem::path>& relative);

// Whether the file at `relative` is recorded with its current content.
bool isPlaced(const std::filesystem::path& projectDir, const std::filesystem::path& relative);

// Removes every replaceable foreign file (a link itself, not its target), one line each on `out`:
// "  Removing .velk/shims/git (not placed by velk)". Errors: "removing PATH: CAUSE".
Result<void> removeForeign(const std::filesystem::path& projectDir, const std::vector<ForeignFile>& foreign,
                           std::ostream& out);

}  // namespace velk::installer
