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
  if (!w.empty()) ::CharLowerBuffW(w.data(), static_cast<DWORD>(w.size()));
  return w;
}

}  // namespace

bool sameFileName(std::string_view a, std::string_view b) { return lowered(a) == lowered(b); }

#else

bool sameFileName(std::string_view a, std::string_view b) { return a == b; }

#endif

}  // namespace velk::platform
