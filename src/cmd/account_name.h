#pragma once
// Which account a project run uses: the --account flag, then VELK_ACCOUNT, then the user's path
// bindings in ~/.velk/config.yaml, then the project file's `account`. Used by the check flow,
// install and `account status`.

#include <filesystem>
#include <string>
#include <string_view>

#include "config/config.h"

namespace velk::cmd {

// The account name for the parsed project file `project`, whose velk.yaml lies in `projectDir`
// (the directory of the file found by the upward search, not the working directory). Empty
// means no account. Never fails: an unreadable or malformed config.yaml counts as having no
// bindings and is not reported; the warnings of a readable one are printed on standard error. Callers store the result in project.Account for the run.
std::string resolveAccountName(const config::Config& project, const std::filesystem::path& projectDir);

// The same from the two fields of the project file that take part.
std::string resolveAccountName(std::string_view provider, std::string_view projectAccount,
                               const std::filesystem::path& projectDir);

}  // namespace velk::cmd
