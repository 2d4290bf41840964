#pragma once
// Environment lists: "NAME=value" texts in the order a process receives them. std::nullopt
// where a list is optional means "velk's own environment".

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velk::platform {

using EnvList = std::vector<std::string>;

// A copy of velk's own process environment.
EnvList currentEnvironment();

// velk's own variable, or nullopt when unset. On Windows the name matches in any letter case and
// the value is read as UTF-16 and given as UTF-8.
std::optional<std::string> getEnv(const char* name);

// The value of the entry named exactly `name` (the first one), or nullopt.
std::optional<std::string> envLookup(const EnvList& env, std::string_view name);

// The name of a "NAME=value" entry; an entry without "=" is all name.
std::string_view envEntryName(std::string_view entry);

// Whether two names are the same variable: equal on POSIX; on Windows equal in any letter case.
bool sameEnvName(std::string_view a, std::string_view b);

// `env` with NAME=value in the place of the first entry of that name (sameEnvName), or appended
// when there is none. Every other entry of that name is dropped: an environment may hold a name
// twice, and a child's start would let a later copy win over the value set here.
EnvList setEnvVar(EnvList env, std::string_view name, std::string_view value);

// `env` without any entry named one of `names` (sameEnvName).
EnvList unsetEnvVars(EnvList env, const std::vector<std::string>& names);

// The platform's PATH list separator and the name of the PATH entry.
#ifdef _WIN32
inline constexpr char kPathListSeparator = ';';
#else
inline constexpr char kPathListSeparator = ':';
#endif
inline constexpr std::string_view kPathVar = "PATH";

// Whether the "NAME=value" entry is the PATH variable: named exactly "PATH" on POSIX, "PATH" in
// any letter case on Windows.
bool isPathEntry(std::string_view entry);

// velk's own environment with `dir` (made clean and native) first on PATH and nowhere after it
// (PATH may hold it already: a shell that evaluated `velk env`), PATH added when velk has none.
// The PATH searched is the one velk itself uses (on Windows "Path" in any letter case); the new
// entry always says "PATH", and no other copy is left to win over it at a child's start.
EnvList withDirFirstOnPath(const std::filesystem::path& dir);

// The list a child is started with: for repeated names the later entry wins, keeping the
// position of the first. On Windows names that differ only in letter case are the same name,
// entries starting with "=" (the per-drive working directories) pass through as they are, and
// SYSTEMROOT is added from velk's own environment when the list lacks it: many system libraries
// fail to load in a process without it.
EnvList reduceEnv(const EnvList& env);

}  // namespace velk::platform
