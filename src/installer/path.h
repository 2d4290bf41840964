#pragma once
// Making a directory reachable on the user's PATH for programs started later.
//
// POSIX systems keep the user's PATH in the start-up file of their shell, so registration
// appends one line there, under a "# added by velk" comment, once. Windows keeps it in the
// user-level environment variable "Path", which velk rewrites through PowerShell.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace velk::installer {

// Whether `dir` is an entry of the PATH value, compared as the system compares file names (see
// platform::sameFileName) after doubled separators, "." steps and a trailing separator are
// set aside; an absolute entry that is the same existing directory under another name counts
// too. An empty `dir` never is.
bool isInPath(std::string_view dir, std::string_view pathValue);

// What the user needs to know after a registration: where the directory is now added for
// shells started later, and the command that adds it in the running one.
struct PathRegistration {
  std::string addedBy;       // the start-up file (POSIX) or "the user Path" (Windows)
  std::string shellCommand;  // export PATH="$HOME/.local/bin:$PATH", fish_add_path "...", ...
};

// Nothing to do (no value) when `dir` is on velk's own PATH; otherwise registers it, for $SHELL
// on POSIX systems (its last path element: zsh ~/.zshrc, bash ~/.bashrc, fish
// ~/.config/fish/config.fish, csh ~/.cshrc, tcsh ~/.tcshrc when it exists and ~/.cshrc
// otherwise, anything else ~/.profile; a file that already holds the line is
// left as it is), in the user-level Path on Windows. velk's own PATH is not changed. Errors:
// "reading PROFILE: CAUSE", "writing PROFILE: CAUSE", on Windows "setting user PATH: CAUSE: OUTPUT".
Result<std::optional<PathRegistration>> ensureInPath(const std::filesystem::path& dir);

#ifndef _WIN32
// Where ensureInPath registers `dir` for $SHELL, and whether that start-up file holds the line
// already. Reads only. Errors: the home directory's; "reading PATH: ..." for a start-up file that
// cannot be read or is not a regular file of at most 1 MiB.
struct ProfileState {
  std::filesystem::path profile;
  std::string line;
  bool registered = false;
};
Result<ProfileState> profileState(const std::filesystem::path& dir);
#endif

#ifdef _WIN32
// The user-level Path to write: every entry of `current` kept as it stands, then `dir` after a
// ";" (none is doubled; an empty value becomes `dir` alone). A value that already holds `dir`
// as an entry (compared as isInPath does) is returned unchanged.
std::string composeUserPath(std::string_view current, std::string_view dir);
#endif

}  // namespace velk::installer
