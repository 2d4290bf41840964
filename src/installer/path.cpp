#include "installer/path.h"

#include <fmt/format.h>

#include <algorithm>

#include "base/strings.h"
#include "installer/files.h"
#include "platform/env.h"
#include "platform/file.h"
#include "platform/filename.h"
#include "platform/fileio.h"
#include "platform/home.h"
#include "platform/unicode.h"

#ifdef _WIN32
#include "platform/lookpath.h"
#include "platform/process.h"
#include "platform/userpath.h"
#endif

namespace velk::installer {
namespace fs = std::filesystem;

namespace {

#ifndef _WIN32

std::string shellName(std::string_view shell) {
  const size_t slash = shell.rfind('/');
  return std::string(slash == std::string_view::npos ? shell : shell.substr(slash + 1));
}

// Inside double quotes both sh and fish give a meaning to these; a directory name holding one
// must stay a plain name.
std::string escapeForDoubleQuotes(std::string_view s, bool fish) {
  std::string out;
  for (char c : s) {
    if (c == '\\' || c == '"' || c == '$' || (!fish && c == '`')) out += '\\';
    out += c;
  }
  return out;
}

// The directory as the line writes it: "$HOME/..." when it lies under the home directory.
std::string quotedDir(const fs::path& dir, const fs::path& home, bool fish) {
  const std::string d = dir.lexically_normal().string();
  std::string h = home.lexically_normal().string();
  while (h.size() > 1 && h.ends_with('/')) h.pop_back();
  if (!h.empty() && h != "/" && d.size() > h.size() && d.starts_with(h) && d[h.size()] == '/') {
    return "$HOME" + escapeForDoubleQuotes(std::string_view(d).substr(h.size()), fish);
  }
  if (!h.empty() && d == h) return "$HOME";
  return escapeForDoubleQuotes(d, fish);
}

// The start-up file of the shell named by $SHELL.
fs::path shellProfile(std::string_view shell, const fs::path& home) {
  const std::string name = shellName(shell);
  if (name == "zsh") return home / ".zshrc";
  if (name == "bash") return home / ".bashrc";
  if (name == "fish") return home / ".config" / "fish" / "config.fish";
  // tcsh reads ~/.tcshrc instead of ~/.cshrc when there is one.
  std::error_code ec;
  if (name == "tcsh" && fs::exists(home / ".tcshrc", ec)) return home / ".tcshrc";
  if (name == "csh" || name == "tcsh") return home / ".cshrc";
  return home / ".profile";
}

// The line that puts `dir` first on PATH in that shell, with "$HOME" standing for the home
// directory. It is also the command that does so in a running shell of that kind.
std::string pathLine(std::string_view shell, const fs::path& dir, const fs::path& home) {
  const std::string name = shellName(shell);
  if (name == "fish") return fmt::format("fish_add_path \"{}\"", quotedDir(dir, home, true));
  // csh has no export; "$HOME" expands inside its double quotes as in sh.
  if (name == "csh" || name == "tcsh") return fmt::format("setenv PATH \"{}:$PATH\"", quotedDir(dir, home, false));
  return fmt::format("export PATH=\"{}:$PATH\"", quotedDir(dir, home, false));
}

bool holdsLine(std::string_view content, std::string_view line) {
  for (const auto& l : split(content, "\n")) {
    if (l == line) return true;
  }
  return false;
}

// The start-up file's text ("" when there is none). Read as outside input: a start-up file that
// is a FIFO or a link to a device would otherwise hang velk or fill its memory.
Result<std::string> readProfile(const fs::path& profile) {
  auto data = platform::readInputFile(profile);
  if (data) return std::move(*data);
  if (data.error().is(ErrorKind::NotFound)) return std::string();
  return fail(wrap(fmt::format("reading {}", platform::pathText(profile)), data.error()));
}

// Appends the comment and the line to the shell's start-up file unless the file already holds
// that line.
Result<void> registerInProfile(const fs::path& profile, const std::string& line) {
  auto read = readProfile(profile);
  if (!read) return fail(read.error());
  const std::string content = std::move(*read);
  if (holdsLine(content, line)) return {};

  const auto writeError = [&](Error e) {
    return fail(wrap(fmt::format("writing {}", platform::pathText(profile)), e));
  };
  std::error_code ec;
  fs::create_directories(profile.parent_path(), ec);
  if (ec) return writeError(fsError("mkdir", profile.parent_path(), ec));
  // Appending keeps the file itself (often a link into a dotfiles repository) and everything in it.
  const bool existed = fs::exists(fs::symlink_status(profile, ec));
  auto file = platform::File::open(profile, platform::OpenMode::Append, 0644);
  if (!file) return writeError(file.error());
  // A start-up file velk creates while run as root (sudo -E) is its user's, as the home is.
  if (!existed) {
    if (auto owner = platform::ownerForNew(profile)) (void)file->setOwner(*owner);
  }
  std::string text;
  if (!content.empty()) text += content.ends_with('\n') ? "\n" : "\n\n";
  text += "# added by velk\n" + line + "\n";
  const auto written = file->writeAll(text);
  const auto closed = file->close();
  if (!written) return writeError(written.error());
  if (!closed) return writeError(closed.error());
  return {};
}

#else

// Composes the new user-level Path from the stored one and runs powershell -NoProfile -Command
// "[Environment]::SetEnvironmentVariable('Path', $env:VELK_NEW_PATH, 'User')" with the value in
// VELK_NEW_PATH, never in the command text.
Result<void> registerInUserPath(const std::string& dirText) {
  const auto failed = [](const std::string& cause, std::string_view output) {
    return fail(Error(fmt::format("setting user PATH: {}: {}", cause, output)));
  };
  // The stored value, not velk's own PATH: that one also holds the machine-wide entries and has
  // every %VAR% expanded, and writing it back would change what the user keeps there.
  auto stored = platform::readStoredUserPath();
  if (!stored) return failed(stored.error().message(), "");
  const std::string value = composeUserPath(stored->value, dirText);

  auto program = platform::lookPathIn("powershell", std::nullopt);
  if (!program) return failed(program.error().message(), "");
  platform::RunOptions options;
  options.argv = {*program, "-NoProfile", "-Command",
                  "[Environment]::SetEnvironmentVariable('Path', $env:VELK_NEW_PATH, 'User')"};
  // The value travels in the environment: in the command text it would be PowerShell code.
  options.env = platform::setEnvVar(platform::currentEnvironment(), "VELK_NEW_PATH", value);
  options.out = platform::Stream::Capture;
  options.err = platform::Stream::ToStdout;
  auto result = platform::run(options);
  if (!result) return failed(result.error().message(), "");
  if (!result->success()) return failed(platform::describeExit(*result), cleanOutput(result->out));
  if (stored->expandable) platform::keepUserPathExpandable(value);
  return {};
}

// The PowerShell line that puts `dir` first on the running shell's Path: single quotes keep
// every character but the quote itself, which is doubled.
std::string powershellLine(std::string_view dir) {
  std::string quoted;
  for (char c : dir) {
    if (c == '\'') quoted += '\'';
    quoted += c;
  }
  return fmt::format("$env:Path = '{};' + $env:Path", quoted);
}

#endif

// A PATH entry as the system finds programs through it: "/a//b/" and "/a/./b" name the same
// directory as "/a/b", so the spelling of separators and "." steps must not count.
std::string comparablePathEntry(std::string_view entry) {
  fs::path p = platform::pathFromText(entry);
  // Dropping "x/.." would be wrong where x is a link; such an entry is compared as it is written.
  if (std::ranges::find(p, fs::path("..")) != p.end()) return std::string(entry);
  p = p.lexically_normal();
  // "/a/b/" keeps an empty last element; a root ("/", "C:\\") is nothing but its separator.
  if (!p.has_filename() && p.has_relative_path()) p = p.parent_path();
  return platform::pathText(p);
}

}  // namespace

bool isInPath(std::string_view dir, std::string_view pathValue) {
  if (dir.empty()) return false;
  const std::string wanted = comparablePathEntry(dir);
  for (const auto& entry : split(pathValue, std::string_view(&platform::kPathListSeparator, 1))) {
    if (entry.empty()) continue;
    if (platform::sameFileName(comparablePathEntry(entry), wanted)) return true;
    // The same directory under another name (a linked home directory) is on PATH all the same; a
    // relative entry names a different directory in every working directory, so it never counts.
    const fs::path entryPath = platform::pathFromText(entry);
    std::error_code ec;
    if (entryPath.is_absolute() && fs::equivalent(entryPath, platform::pathFromText(dir), ec) && !ec) return true;
  }
  return false;
}

#ifndef _WIN32
Result<ProfileState> profileState(const fs::path& dir) {
  auto home = platform::homeDir();
  if (!home) return fail(home.error());
  const std::string shell = platform::getEnv("SHELL").value_or("");
  ProfileState state{shellProfile(shell, *home), pathLine(shell, dir, *home)};
  auto data = readProfile(state.profile);
  if (!data) return fail(data.error());
  state.registered = holdsLine(*data, state.line);
  return state;
}
#endif

#ifdef _WIN32
std::string composeUserPath(std::string_view current, std::string_view dir) {
  if (current.empty()) return std::string(dir);
  // Registered already (by an earlier velk whose shell has not picked it up yet): adding it again
  // would only lengthen the user's Path.
  if (isInPath(dir, current)) return std::string(current);
  return std::string(current) + (current.ends_with(';') ? "" : ";") + std::string(dir);
}
#endif

Result<std::optional<PathRegistration>> ensureInPath(const fs::path& dir) {
  const std::string dirText = platform::pathText(dir);
  if (isInPath(dirText, platform::getEnv("PATH").value_or(""))) return std::nullopt;
#ifdef _WIN32
  if (auto r = registerInUserPath(dirText); !r) return fail(r.error());
  return PathRegistration{"the user Path", powershellLine(dirText)};
#else
  auto home = platform::homeDir();
  if (!home) return fail(home.error());
  const std::string shell = platform::getEnv("SHELL").value_or("");
  const fs::path profile = shellProfile(shell, *home);
  const std::string line = pathLine(shell, dir, *home);
  if (auto r = registerInProfile(profile, line); !r) return fail(r.error());
  return PathRegistration{platform::pathText(profile), line};
#endif
}

}  // namespace velk::installer
