#pragma once
// The project registry: short names for project directories, kept in ~/.velk/projects.json so
// that `velk start <name>` can jump to a project from anywhere.

#include <map>
#include <string>
#include <string_view>

#include "base/error.h"

namespace velk::project {

// Records `dir` under `name`, replacing an earlier entry of that name. Serialised with other
// writers through the registry's lock file; a registry that cannot be read is left untouched.
Result<void> Register(std::string_view name, std::string_view dir);

// Removes the entry `name`, under the same lock as Register; the project's directory is not
// touched. Errors: Get's not-found error when no such project is registered.
Result<void> Unregister(std::string_view name);

// Every registered project: name -> directory. Reads without creating or locking anything (no
// file yet is an empty registry), so that shell completion may ask on every tab press.
Result<std::map<std::string, std::string>> List();

// The directory registered under `name`, or an error naming the projects that are registered.
Result<std::string> Get(std::string_view name);

// The registry file as written: members sorted by name, two-space indentation, <, > and &
// escaped, no final line feed, "{}" when empty.
std::string encodeProjects(const std::map<std::string, std::string>& projects);

// The registry file read back; "null" is an empty registry.
Result<std::map<std::string, std::string>> decodeProjects(std::string_view data);

}  // namespace velk::project
