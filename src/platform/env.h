#pragma once
// Environment lists: "NAME=value" texts in the order a process receives them. std::nullopt
// where a list is optional means "velk's own environment".

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velk::platform {

using EnvList = std::vector<std::string>;

// A copy of velk's own process environment.
EnvList currentEnvironment();

// velk's own variable, or nullopt when unset.
std::optional<std::string> getEnv(const char* name);

// The value of the entry named exactly `name` (the first one), or nullopt.
std::optional<std::string> envLookup(const EnvList& env, std::string_view name);

// The platform's PATH list separator and the name of the PATH entry.
inline constexpr char kPathListSeparator = ':';
inline constexpr std::string_view kPathVar = "PATH";

// The list a child is started with: for repeated names the later entry wins, keeping the
// position of the first.
EnvList reduceEnv(const EnvList& env);

}  // namespace velk::platform
