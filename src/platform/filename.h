#pragma once
// How the system treats file names: whether letter case matters, and the suffix a program file
// needs to be run by its plain name.

#include <string_view>

namespace velk::platform {

// Whether two names (or PATH entries) are the same text as the system compares file names:
// without regard to letter case on Windows (beyond ASCII too), exactly elsewhere. Nothing else
// is normalised.
bool sameFileName(std::string_view a, std::string_view b);

// Whether `name` names a program to be searched for along PATH rather than a file: not "." or
// "..", and without a path separator ("/", and on Windows also "\\" and the drive colon). A name
// read from a project file must be one: a path would run a file of the project itself.
bool isProgramName(std::string_view name);

// The suffix of a program file: ".exe" on Windows, none elsewhere.
#ifdef _WIN32
inline constexpr std::string_view kExecutableSuffix = ".exe";
#else
inline constexpr std::string_view kExecutableSuffix = "";
#endif

}  // namespace velk::platform
