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

// Removes terminal control text from another program's output before velk shows it: escape
// sequences (CSI, OSC and other ESC forms) and control characters other than tab and line feed
// are dropped, then the result is trimmed.
std::string cleanOutput(std::string_view s);

}  // namespace velk
