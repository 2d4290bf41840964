#pragma once
// Making a directory reachable on the user's PATH for shells started later. On POSIX systems the
// user's PATH lives in the start-up file of their shell, so registration appends one line there,
// under a "# added by velk" comment, once.

#include <filesystem>
#include <string>
#include <string_view>

#include "base/error.h"

namespace velk::installer {

// Whether `dir` is an entry of the PATH value, compared exactly.
bool isInPath(std::string_view dir, std::string_view pathValue);

// The start-up file of the shell named by $SHELL (its last path element): zsh ~/.zshrc, bash
// ~/.bashrc, fish ~/.config/fish/config.fish, anything else ~/.profile.
std::filesystem::path shellProfile(std::string_view shell, const std::filesystem::path& home);

// The line that puts `dir` first on PATH in that shell, with "$HOME" standing for the home
// directory: export PATH="$HOME/.local/bin:$PATH", or fish_add_path "$HOME/.local/bin".
std::string pathLine(std::string_view shell, const std::filesystem::path& dir,
                     const std::filesystem::path& home);

// Appends the comment and the line to the shell's start-up file unless the file already holds
// that line. Errors: "reading PROFILE: %w", "writing PROFILE: %w".
Result<void> registerInProfile(const std::filesystem::path& dir, std::string_view shell,
                               const std::filesystem::path& home);

// Does nothing when `dir` is on velk's own PATH; otherwise registers it for $SHELL. velk's own
// PATH is not changed.
Result<void> ensureInPath(const std::filesystem::path& dir);

}  // namespace velk::installer
