#pragma once
// The PATH of the programs a user starts later, where the system keeps it. On Windows that is
// the user-level environment variable "Path" in the registry (HKCU\Environment); POSIX systems
// keep it in shell start-up files, which are velk's own business (installer/path.cpp).

#ifdef _WIN32
#include <string>
#include <string_view>

#include "base/error.h"

namespace velk::platform {

struct StoredUserPath {
  bool present = false;
  bool expandable = false;  // stored as REG_EXPAND_SZ
  std::string value;        // as stored: %VARS% left unexpanded
};

// HKCU\Environment "Path"; a missing key or value is an empty, absent one. A value that is not
// text is an error. Error: "reading the user Path: <system message>".
Result<StoredUserPath> readStoredUserPath();

// Windows PowerShell stores the variable as plain text (REG_SZ) whatever it was before. A Path
// kept as REG_EXPAND_SZ, as Windows sets it up with %USERPROFILE% entries, would then hold
// entries that nothing expands any more. When the stored value is exactly `value` as plain text,
// its type is put back and the programs that keep an environment for others (Explorer) are told
// to read it again. Best effort: failures change nothing.
void keepUserPathExpandable(std::string_view value);

}  // namespace velk::platform
#endif
