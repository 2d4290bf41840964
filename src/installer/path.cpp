#include "installer/path.h"

#include <fmt/format.h>

#include "base/strings.h"
#include "installer/files.h"
#include "platform/env.h"
#include "platform/file.h"
#include "platform/fileio.h"
#include "platform/home.h"

#ifdef _WIN32
#include <windows.h>

#include "platform/lookpath.h"
#include "platform/process.h"
#endif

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
#ifdef _WIN32
  return isInPathWindows(dir, pathValue);
#else
  if (dir.empty()) return false;
  for (const auto& entry : split(pathValue, std::string_view(&platform::kPathListSeparator, 1))) {
    if (entry == dir) return true;
  }
  return false;
#endif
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
    return fail(wrap(fmt::format("reading {}", platform::pathText(profile)), data.error()));
  }
  for (const auto& l : split(content, "\n")) {
    if (l == line) return {};
  }

  const auto writeError = [&](Error e) {
    return fail(wrap(fmt::format("writing {}", platform::pathText(profile)), e));
  };
  std::error_code ec;
  fs::create_directories(profile.parent_path(), ec);
  if (ec) return writeError(fsError("mkdir", profile.parent_path(), ec));
  // Appending keeps the file itself (often a link into a dotfiles repository) and everything in it.
  auto file = platform::File::open(profile, platform::OpenMode::Append, 0644);
  if (!file) return writeError(file.error());
  std::string text;
  if (!content.empty()) text += content.ends_with('\n') ? "\n" : "\n\n";
  text += "# added by velk\n" + line + "\n";
  const auto written = file->writeAll(text);
  const auto closed = file->close();
  if (!written) return writeError(written.error());
  if (!closed) return writeError(closed.error());
  return {};
}

#ifdef _WIN32

namespace {

// Windows compares names without regard to letter case, beyond ASCII too.
std::wstring lowered(std::string_view utf8Text) {
  std::wstring w = platform::widen(utf8Text);
  if (!w.empty()) ::CharLowerBuffW(w.data(), static_cast<DWORD>(w.size()));
  return w;
}

bool holdsEntry(std::string_view pathValue, const std::wstring& lowerDir) {
  if (lowerDir.empty()) return false;
  for (const auto& entry : split(pathValue, ";")) {
    if (lowered(entry) == lowerDir) return true;
  }
  return false;
}

}  // namespace

bool isInPathWindows(std::string_view dir, std::string_view pathValue) {
  return holdsEntry(pathValue, lowered(dir));
}

std::string composeUserPath(std::string_view current, std::string_view dir) {
  if (current.empty()) return std::string(dir);
  // Registered already (by an earlier velk whose shell has not picked it up yet): adding it again
  // would only lengthen the user's Path.
  if (holdsEntry(current, lowered(dir))) return std::string(current);
  return std::string(current) + (current.ends_with(';') ? "" : ";") + std::string(dir);
}

namespace {

struct StoredPath {
  bool present = false;
  DWORD type = REG_NONE;
  std::wstring value;
};

Error registryError(LSTATUS status) {
  return Error("reading the user Path: " + platform::win32ErrorText(static_cast<unsigned long>(status)));
}

Result<StoredPath> readStoredPath() {
  HKEY key = nullptr;
  LSTATUS status = ::RegOpenKeyExW(HKEY_CURRENT_USER, L"Environment", 0, KEY_QUERY_VALUE, &key);
  if (status == ERROR_FILE_NOT_FOUND) return StoredPath{};
  if (status != ERROR_SUCCESS) return fail(registryError(status));
  struct KeyCloser {
    HKEY key;
    ~KeyCloser() { ::RegCloseKey(key); }
  } closer{key};

  // RegQueryValueExW hands the value over as stored: %USERPROFILE% and the like stay unexpanded,
  // which is the form they must keep when the value is written back.
  StoredPath stored;
  DWORD bytes = 0;
  for (;;) {
    status = ::RegQueryValueExW(key, L"Path", nullptr, &stored.type, nullptr, &bytes);
    if (status == ERROR_FILE_NOT_FOUND) return StoredPath{};
    if (status != ERROR_SUCCESS) return fail(registryError(status));
    stored.value.assign(bytes / sizeof(wchar_t) + 1, L'\0');
    DWORD got = bytes;
    status = ::RegQueryValueExW(key, L"Path", nullptr, &stored.type,
                                reinterpret_cast<BYTE*>(stored.value.data()), &got);
    if (status == ERROR_MORE_DATA) continue;  // changed in between; ask again
    if (status != ERROR_SUCCESS) return fail(registryError(status));
    stored.value.resize(got / sizeof(wchar_t));
    break;
  }
  // Anything but text cannot be kept "as it was" in a text value: better no registration.
  if (stored.type != REG_SZ && stored.type != REG_EXPAND_SZ) return fail(registryError(ERROR_INVALID_DATATYPE));
  while (!stored.value.empty() && stored.value.back() == L'\0') stored.value.pop_back();
  stored.present = true;
  return stored;
}

// Windows PowerShell stores the variable as plain text (REG_SZ) whatever it was before. A Path
// kept as REG_EXPAND_SZ, as Windows sets it up with %USERPROFILE% entries, would then hold
// entries that nothing expands any more. When the stored value is exactly the one handed over,
// its type is put back and the programs that keep an environment for others (Explorer) are told
// to read it again.
void keepExpandable(const std::wstring& handedOver) {
  auto now = readStoredPath();
  if (!now || !now->present || now->type != REG_SZ || now->value != handedOver) return;
  HKEY key = nullptr;
  if (::RegOpenKeyExW(HKEY_CURRENT_USER, L"Environment", 0, KEY_SET_VALUE, &key) != ERROR_SUCCESS) return;
  const LSTATUS status =
      ::RegSetValueExW(key, L"Path", 0, REG_EXPAND_SZ, reinterpret_cast<const BYTE*>(handedOver.c_str()),
                       static_cast<DWORD>((handedOver.size() + 1) * sizeof(wchar_t)));
  ::RegCloseKey(key);
  if (status != ERROR_SUCCESS) return;
  ::SendMessageTimeoutW(HWND_BROADCAST, WM_SETTINGCHANGE, 0, reinterpret_cast<LPARAM>(L"Environment"),
                        SMTO_ABORTIFHUNG, 5000, nullptr);
}

}  // namespace

Result<std::string> readUserPath() {
  auto stored = readStoredPath();
  if (!stored) return fail(stored.error());
  return platform::narrow(stored->value);
}

Result<void> ensureInPathWindows(const fs::path& dir) {
  const std::string dirText = platform::pathText(dir);
  if (isInPathWindows(dirText, platform::getEnv("PATH").value_or(""))) return {};

  const auto failed = [](const std::string& cause, std::string_view output) {
    return fail(Error(fmt::format("setting user PATH: {}: {}", cause, output)));
  };
  // The stored value, not velk's own PATH: that one also holds the machine-wide entries and has
  // every %VAR% expanded, and writing it back would change what the user keeps there.
  auto stored = readStoredPath();
  if (!stored) return failed(stored.error().message(), "");
  const std::string value = composeUserPath(platform::narrow(stored->value), dirText);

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
  if (stored->type == REG_EXPAND_SZ) keepExpandable(platform::widen(value));
  return {};
}

#endif

Result<void> ensureInPath(const fs::path& dir) {
#ifdef _WIN32
  return ensureInPathWindows(dir);
#else
  if (isInPath(dir.string(), platform::getEnv("PATH").value_or(""))) return {};
  auto home = platform::homeDir();
  if (!home) return fail(home.error());
  return registerInProfile(dir, platform::getEnv("SHELL").value_or(""), *home);
#endif
}

}  // namespace velk::installer
