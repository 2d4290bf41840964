/*
 * Reads the process environment and edits copies of it, held as lists of "NAME=value" texts. The
 * editing functions take a list and return a new one; none of them changes the environment of the
 * running process. Names are compared through sameEnvName(), which ignores letter case on Windows,
 * while envLookup() compares them exactly on every system.
 */
#include "platform/env.h"

#include <algorithm>
#include <cstdlib>
#include <unordered_map>

#include "platform/file.h"

#ifdef _WIN32
#include <windows.h>

#include "base/strings.h"
#include "platform/unicode.h"
#else
extern char** environ;
#endif

namespace velk::platform {

#ifdef _WIN32
EnvList currentEnvironment() {
  EnvList out;
  wchar_t* block = ::GetEnvironmentStringsW();
  if (block == nullptr) return out;
  // The block is a run of NUL-terminated texts closed by an empty one, so each step skips the
  // entry and its NUL.
  for (const wchar_t* e = block; *e != L'\0';) {
    const std::wstring_view entry(e);
    out.push_back(narrow(entry));
    e += entry.size() + 1;
  }
  ::FreeEnvironmentStringsW(block);
  return out;
}

std::optional<std::string> getEnv(const char* name) {
  const std::wstring wname = widen(name);
  std::wstring value(256, L'\0');
  for (;;) {
    ::SetLastError(ERROR_SUCCESS);
    const DWORD n = ::GetEnvironmentVariableW(wname.c_str(), value.data(), static_cast<DWORD>(value.size()));
    if (n == 0) {
      // The call returns 0 for an unset variable and for an empty one; the error code, cleared
      // beforehand, tells them apart.
      if (::GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
      return std::string();
    }
    if (n < value.size()) {
      value.resize(n);
      return narrow(value);
    }
    // A value of 300 characters gives n = 301 on the first round and 300 on the second, which then
    // fits. The loop goes on asking because the value may have grown in between.
    value.resize(n);  // n counts the terminating NUL when the buffer was too small
  }
}
#else
EnvList currentEnvironment() {
  EnvList out;
  // environ itself can be null, for example after clearenv() in glibc.
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) out.emplace_back(*e);
  return out;
}

std::optional<std::string> getEnv(const char* name) {
  const char* v = std::getenv(name);
  if (v == nullptr) return std::nullopt;
  return std::string(v);
}
#endif

std::string_view envEntryName(std::string_view entry) {
  const auto eq = entry.find('=');
  return eq == std::string_view::npos ? entry : entry.substr(0, eq);
}

EnvList setEnvVar(EnvList env, std::string_view name, std::string_view value) {
  std::string entry = std::string(name) + "=" + std::string(value);
  bool placed = false;
  // The first entry of that name is replaced where it stands and later duplicates are dropped:
  // setting A to 9 in A=1, B=2, A=3 gives A=9, B=2.
  std::erase_if(env, [&](std::string& e) {
    if (!sameEnvName(envEntryName(e), name)) return false;
    if (placed) return true;
    e = entry;
    placed = true;
    return false;
  });
  if (!placed) env.push_back(std::move(entry));
  return env;
}

EnvList unsetEnvVars(EnvList env, const std::vector<std::string>& names) {
  std::erase_if(env, [&](const std::string& e) {
    const auto name = envEntryName(e);
    return std::any_of(names.begin(), names.end(), [&](const std::string& n) { return sameEnvName(name, n); });
  });
  return env;
}

std::optional<std::string> envLookup(const EnvList& env, std::string_view name) {
  // The first match wins, so in a list with duplicates this may differ from the value reduceEnv()
  // keeps.
  for (const auto& entry : env) {
    if (entry.size() > name.size() && entry[name.size()] == '=' &&
        std::string_view(entry).substr(0, name.size()) == name) {
      return entry.substr(name.size() + 1);
    }
  }
  return std::nullopt;
}

EnvList withDirFirstOnPath(const std::filesystem::path& dir) {
  const std::string first = pathText(dir.lexically_normal().make_preferred());
  const auto path = getEnv(std::string(kPathVar).c_str());
  // An unset PATH gives the directory alone, with no separator that would add an empty entry.
  if (!path) return setEnvVar(currentEnvironment(), kPathVar, first);
  // The directory once, first: a shell that evaluated `velk env` before, or a command run through
  // `velk exec`, already has it on PATH, and PATH must not grow with every round.
  std::string joined = first;
  // The bound is <= so that an empty last entry is kept too. With ":" as separator and "/x" as the
  // directory, "/x:/usr/bin:" yields "/x", "/usr/bin" and "", and the result is "/x:/usr/bin:"
  // again.
  for (std::size_t at = 0; at <= path->size();) {
    const std::size_t end = std::min(path->find(kPathListSeparator, at), path->size());
    const std::string_view entry = std::string_view(*path).substr(at, end - at);
#ifdef _WIN32
    const bool same = equalFoldAscii(entry, first);  // Windows paths are compared without case
#else
    const bool same = entry == first;
#endif
    if (!same) (joined += kPathListSeparator) += entry;
    at = end + 1;
  }
  return setEnvVar(currentEnvironment(), kPathVar, joined);
}

#ifdef _WIN32
bool isPathEntry(std::string_view entry) {
  return entry.size() >= 5 && equalFoldAscii(entry.substr(0, 5), "PATH=");
}

namespace {

// Windows compares variable names without regard to letter case, beyond ASCII too.
std::wstring nameKey(std::string_view name) {
  std::wstring key = widen(name);
  if (!key.empty()) ::CharUpperBuffW(key.data(), static_cast<DWORD>(key.size()));
  return key;
}

}  // namespace

bool sameEnvName(std::string_view a, std::string_view b) { return a == b || nameKey(a) == nameKey(b); }

EnvList reduceEnv(const EnvList& env) {
  std::unordered_map<std::wstring, std::size_t> slot;
  EnvList out;
  out.reserve(env.size() + 1);
  bool hasSystemRoot = false;
  for (const auto& entry : env) {
    // Entries that start with "=" have an empty name by envEntryName() and would all fall into one
    // slot, so they are passed through untouched.
    if (!entry.empty() && entry.front() == '=') {
      out.push_back(entry);
      continue;
    }
    auto key = nameKey(envEntryName(entry));
    if (key == L"SYSTEMROOT") hasSystemRoot = true;
    if (auto it = slot.find(key); it != slot.end()) {
      // The last value wins but takes the place of the first: Path=a, X=1, PATH=b becomes PATH=b,
      // X=1.
      out[it->second] = entry;
    } else {
      slot.emplace(std::move(key), out.size());
      out.push_back(entry);
    }
  }
  // A list without SYSTEMROOT gets velk's own value, or an empty one if velk has none.
  if (!hasSystemRoot) out.push_back("SYSTEMROOT=" + getEnv("SYSTEMROOT").value_or(""));
  return out;
}
#else
bool isPathEntry(std::string_view entry) { return entry.starts_with("PATH="); }

bool sameEnvName(std::string_view a, std::string_view b) { return a == b; }

EnvList reduceEnv(const EnvList& env) {
  std::unordered_map<std::string_view, std::size_t> slot;
  EnvList out;
  out.reserve(env.size());
  for (const auto& entry : env) {
    const auto name = envEntryName(entry);
    if (auto it = slot.find(name); it != slot.end()) {
      out[it->second] = entry;
    } else {
      slot.emplace(name, out.size());
      out.push_back(entry);
    }
  }
  // slot's keys view into `env`, which outlives this function's use of them.
  return out;
}
#endif

}  // namespace velk::platform
