/*
 * Turns UTF-8 into UTF-16 and back through the Win32 conversion calls, and builds filesystem paths
 * from UTF-8. Elsewhere the bytes go into the path unchanged.
 */
#include "platform/unicode.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace velk::platform {

#ifdef _WIN32
std::wstring widen(std::string_view utf8) {
  // The Win32 call treats a zero length as an error, so empty text returns before it.
  if (utf8.empty()) return {};
  // Without an output buffer the call only reports the length needed, in wchar_t units: the two
  // bytes of "é" give 1.
  const int n = ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(n), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), n);
  return out;
}

std::string narrow(std::wstring_view wide) {
  if (wide.empty()) return {};
  const int n = ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0,
                                      nullptr, nullptr);
  std::string out(static_cast<std::size_t>(n), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), out.data(), n, nullptr,
                        nullptr);
  return out;
}

std::filesystem::path pathFromText(std::string_view utf8) { return std::filesystem::path(widen(utf8)); }
#else
std::filesystem::path pathFromText(std::string_view utf8) { return std::filesystem::path(std::string(utf8)); }
#endif

}  // namespace velk::platform
