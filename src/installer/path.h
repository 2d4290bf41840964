#pragma once
// Making a directory reachable on the user's PATH for programs started later.
//
// POSIX systems keep the user's PATH in the start-up file of their shell, so registration
// appends one line there, under a "# added by velk" comment, once. Windows keeps it in the
// user-level environment variable "Path", which velk rewrites through PowerShell.

#include <filesystem>
#include <string>
#include <string_view>

#include "base/error.h"

namespace velk::installer {

// Whether `dir` is an entry of the PATH value: compared exactly on POSIX systems, as
// isInPathWindows does on Windows.
bool isInPath(std::string_view dir, std::string_view pathValue);

// Does nothing when `dir` is on velk's own PATH; otherwise registers it (for $SHELL on POSIX
// systems, in the user-level Path on Windows). velk's own PATH is not changed.
Result<void> ensureInPath(const std::filesystem::path& dir);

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

#ifdef _WIN32
// `dir`, lower-cased, equals some entry of `pathValue` split at ";", lower-cased. Nothing else
// is normalised: a trailing backslash, "/" for "\", quotes, spaces or an unexpanded %VAR% make
// an entry differ, and empty entries never match.
bool isInPathWindows(std::string_view dir, std::string_view pathValue);

// The user-level Path to write: every entry of `current` kept as it stands, then `dir` after a
// ";" (none is doubled; an empty value becomes `dir` alone). A value that already holds `dir`
// as an entry (compared as isInPathWindows does) is returned unchanged.
std::string composeUserPath(std::string_view current, std::string_view dir);

// HKCU\Environment "Path" as stored, %VARS% left unexpanded; empty when there is none.
// Error: "reading the user Path: <system message>".
Result<std::string> readUserPath();

// When `dir` is not on velk's own PATH: composes the new user-level Path from the stored one and
// runs powershell -NoProfile -Command "[Environment]::SetEnvironmentVariable('Path',
// $env:VELK_NEW_PATH, 'User')" with the value in VELK_NEW_PATH, never in the command text.
// Errors: "setting user PATH: %v: %s" (the start or exit failure, powershell's output).
Result<void> ensureInPathWindows(const std::filesystem::path& dir);
#endif

}  // namespace velk::installer
