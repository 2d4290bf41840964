#pragma once
// Small text helpers shared by every module.

#include <string>
#include <string_view>
#include <vector>

namespace velk {

// Removes leading and trailing Unicode white space.
std::string_view trimSpace(std::string_view s);

// Splits at runs of Unicode white space; no empty fields.
std::vector<std::string> fields(std::string_view s);

// Splits at every occurrence of `sep` (empty fields kept; "" gives one empty field).
std::vector<std::string> split(std::string_view s, std::string_view sep);

std::string join(const std::vector<std::string>& parts, std::string_view sep);

std::string toLowerAscii(std::string_view s);
std::string toUpperAscii(std::string_view s);
bool equalFoldAscii(std::string_view a, std::string_view b);

// Whether a text shown by safeText may span lines.
enum class Lines {
  Keep,  // tab and line feed stay (a program's output, a message of several lines)
  Join,  // tab and line feed become a space (a name, a version, a one-line field)
};

// Outside text (from a file, the network or another program) as velk may write it to a
// terminal. Works on decoded characters in one pass, so that nothing dropped can join its
// neighbours into a new control: an invalid UTF-8 byte becomes U+FFFD; escape sequences (CSI,
// OSC, DCS, APC, PM and SOS strings up to BEL or ST, and the shorter ESC forms) are dropped
// whole, also when they start with their 8-bit C1 form; every other C0 control, DEL and C1
// control (U+0080..U+009F) is dropped, and so is every bidirectional control (U+061C, U+200E,
// U+200F, U+202A..U+202E, U+2066..U+2069); the line and paragraph separators U+2028 and U+2029
// count as line feeds. The result never holds a C0 or C1 control, ESC, a bidirectional control
// or a line separator apart from the tab and line feed that Lines::Keep allows.
std::string safeText(std::string_view s, Lines lines = Lines::Join);

// Another program's output as velk shows it: safeText keeping lines, then trimmed.
std::string cleanOutput(std::string_view s);

// A URL as velk may show it in a message: credentials written into it
// ("https://user:token@host/...", "https://token@host/...") are replaced by "xxxxx", the user
// name kept when a password follows it. Anything else is returned unchanged.
std::string urlForDisplay(std::string_view url);

}  // namespace velk
