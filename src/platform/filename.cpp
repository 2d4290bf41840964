/*
 * Compares file names and tells program names from paths by their text alone, one pair of
 * functions per system, without looking at the disk.
 */
#include "platform/filename.h"

#ifdef _WIN32
#include <windows.h>

#include <string>

#include "platform/unicode.h"
#endif

namespace velk::platform {

#ifdef _WIN32

namespace {

// Windows compares names without regard to letter case, beyond ASCII too.
std::wstring lowered(std::string_view utf8Text) {
  std::wstring w = widen(utf8Text);
  // Lowers in place over an explicit length, so no terminator is needed.
  if (!w.empty()) ::CharLowerBuffW(w.data(), static_cast<DWORD>(w.size()));
  return w;
}

}  // namespace

bool sameFileName(std::string_view a, std::string_view b) { return lowered(a) == lowered(b); }

bool isProgramName(std::string_view name) {
  // "C:tool" has no slash yet still names a place on a drive, hence the colon.
  return name != "." && name != ".." && name.find_first_of("/\\:") == std::string_view::npos;
}

#else

bool sameFileName(std::string_view a, std::string_view b) { return a == b; }

bool isProgramName(std::string_view name) {
  // A backslash is an ordinary character here, so "a\b" passes.
  return name != "." && name != ".." && name.find('/') == std::string_view::npos;
}

#endif

}  // namespace velk::platform
