#pragma once
// Quoting as messages show texts: quote() is the double-quoted form with backslash escapes,
// backquote() the back-quoted form used by the command-line layer.

#include <string>
#include <string_view>
#include <vector>

namespace velk {

// "text" with \" \\ \a \b \f \n \r \t \v escaped; other control characters, non-printable code
// points and invalid UTF-8 bytes as \xNN, \uNNNN or \UNNNNNNNN; printable Unicode kept as it is.
std::string quote(std::string_view s);

// `text` when it can stand between back quotes (valid UTF-8, no back quote, no C0 or C1 control
// character other than tab), otherwise quote(s).
std::string backquote(std::string_view s);

// [`a` `b`]: each element as backquote() gives it, separated by blanks.
std::string backquote(const std::vector<std::string>& list);

}  // namespace velk
