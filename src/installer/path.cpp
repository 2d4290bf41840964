#include "installer/path.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <fmt/format.h>

#include "base/strings.h"
#include "platform/env.h"
#include "platform/fileio.h"
#include "platform/home.h"

namespace velk::installer {
namespace fs = std::filesystem;

namespace {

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

}  // namespace

bool isInPath(std::string_view dir, std::string_view pathValue) {
  if (dir.empty()) return false;
  for (const auto& entry : split(pathValue, std::string_view(&platform::kPathListSeparator, 1))) {
    if (entry == dir) return true;
  }
  return false;
}

fs::path shellProfile(std::string_view shell, const fs::path& home) {
  const std::string name = shellName(shell);
  if (name == "zsh") return home / ".zshrc";
  if (name == "bash") return home / ".bashrc";
  if (name == "fish") return home / ".config" / "fish" / "config.fish";
  return home / ".profile";
}

std::string pathLine(std::string_view shell, const fs::path& dir, const fs::path& home) {
  if (shellName(shell) == "fish") return fmt::format("fish_add_path \"{}\"", quotedDir(dir, home, true));
  return fmt::format("export PATH=\"{}:$PATH\"", quotedDir(dir, home, false));
}

Result<void> registerInProfile(const fs::path& dir, std::string_view shell, const fs::path& home) {
  const fs::path profile = shellProfile(shell, home);
  const std::string line = pathLine(shell, dir, home);

  std::string content;
  if (auto data = platform::readWholeFile(profile)) {
    content = std::move(*data);
  } else if (!data.error().is(ErrorKind::NotFound)) {
    return fail(wrap(fmt::format("reading {}", profile.string()), data.error()));
  }
  for (const auto& l : split(content, "\n")) {
    if (l == line) return {};
  }

  const auto writeError = [&](Error e) { return fail(wrap(fmt::format("writing {}", profile.string()), e)); };
  std::error_code ec;
  fs::create_directories(profile.parent_path(), ec);
  if (ec) return writeError(osError("mkdir", profile.parent_path().string(), ec.value()));
  // Appending keeps the file itself (often a link into a dotfiles repository) and everything in it.
  const int fd = ::open(profile.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return writeError(osError("open", profile.string(), errno));
  std::string text;
  if (!content.empty()) text += content.ends_with('\n') ? "\n" : "\n\n";
  text += "# added by velk\n" + line + "\n";
  const ssize_t n = ::write(fd, text.data(), text.size());
  const int werr = errno;
  if (::close(fd) != 0 && n >= 0) return writeError(osError("close", profile.string(), errno));
  if (n < 0) return writeError(osError("write", profile.string(), werr));
  if (static_cast<size_t>(n) != text.size()) return writeError(Error("short write"));
  return {};
}

Result<void> ensureInPath(const fs::path& dir) {
  if (isInPath(dir.string(), platform::getEnv("PATH").value_or(""))) return {};
  auto home = platform::homeDir();
  if (!home) return fail(home.error());
  return registerInProfile(dir, platform::getEnv("SHELL").value_or(""), *home);
}

}  // namespace velk::installer
