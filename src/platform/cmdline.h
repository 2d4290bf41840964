#pragma once
// Windows command lines. A Windows program receives its arguments as one line of text and
// splits it itself, so velk builds that text; it is plain string work, kept apart from the
// process start so that it can be checked on any system.

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace velk::platform {

// One argument quoted so that CommandLineToArgvW and the C runtime's parser give it back
// unchanged: left as it is when it holds no space, tab, line break or quote and is not empty;
// otherwise put in quotes, with quotes escaped and the backslashes before a quote (or before the
// closing quote) doubled.
std::string quoteArgument(std::string_view arg);

// The arguments quoted and joined with spaces.
std::string joinCommandLine(const std::vector<std::string>& argv);

// Whether Windows would start the file through cmd: its name ends in ".bat" or ".cmd" in any
// letter case (trailing dots and spaces, which Windows drops from file names, ignored).
bool isBatchFile(std::string_view path);

// The command line that starts the batch file `script` with `args` through `cmdExe`:
//   "CMDEXE" /d /e:ON /v:OFF /c ""SCRIPT" ARGS"
// cmd reads the text after /c as its own syntax ('&', '|', '%VAR%', ...), so every argument
// beyond letters, digits and a few harmless marks is quoted, and an argument that no quoting
// keeps from cmd ('%', '"', CR, LF, NUL) is refused with an error naming it.
Result<std::string> batchCommandLine(std::string_view cmdExe, std::string_view script,
                                     const std::vector<std::string>& args);

// "CMDEXE" /C "COMMAND": cmd removes the first and the last quote and runs the rest as typed,
// so the command goes in verbatim (cmd knows none of the backslash escapes of quoteArgument).
std::string shellCommandLine(std::string_view cmdExe, std::string_view command);

}  // namespace velk::platform
