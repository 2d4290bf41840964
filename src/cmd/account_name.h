#pragma once
// Which account a project run uses: the --account flag, then VELK_ACCOUNT, then the user's path
// bindings in ~/.velk/config.yaml, then the project file's `account`. Used when a project is
// opened (the check flow, install, `account status`).

#include <filesystem>
#include <string>
#include <string_view>

#include "cmd/context.h"
#include "userconfig/userconfig.h"

namespace velk::cmd {

// The account name for a project of `provider` whose file names `projectAccount` and lies in
// `projectDir` (the directory of the file found by the upward search, not the working
// directory), with where it came from (the flag, VELK_ACCOUNT, a binding, the project file);
// `accountFlag` is the --account value. An empty name means no account. Never fails: an
// unreadable or malformed config.yaml counts as having no bindings and is not reported; the
// warnings of a readable one are printed on standard error.
userconfig::AccountChoice resolveAccount(Context& ctx, std::string_view accountFlag, std::string_view provider,
                                         std::string_view projectAccount, const std::filesystem::path& projectDir);

}  // namespace velk::cmd
