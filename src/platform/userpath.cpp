// The Windows user-level Path; POSIX systems have no such thing (see userpath.h).
#ifdef _WIN32

#include "platform/userpath.h"

#include <windows.h>

#include "platform/file.h"
#include "platform/unicode.h"

namespace velk::platform {

namespace {

struct StoredWide {
  bool present = false;
  DWORD type = REG_NONE;
  std::wstring value;
};

Error registryError(LSTATUS status) {
  return Error("reading the user Path: " + win32ErrorText(static_cast<unsigned long>(status)));
}

Result<StoredWide> readStored() {
  HKEY key = nullptr;
  LSTATUS status = ::RegOpenKeyExW(HKEY_CURRENT_USER, L"Environment", 0, KEY_QUERY_VALUE, &key);
  if (status == ERROR_FILE_NOT_FOUND) return StoredWide{};
  if (status != ERROR_SUCCESS) return fail(registryError(status));
  struct KeyCloser {
    HKEY key;
    ~KeyCloser() { ::RegCloseKey(key); }
  } closer{key};

  // RegQueryValueExW hands the value over as stored: %USERPROFILE% and the like stay unexpanded,
  // which is the form they must keep when the value is written back.
  StoredWide stored;
  DWORD bytes = 0;
  for (;;) {
    status = ::RegQueryValueExW(key, L"Path", nullptr, &stored.type, nullptr, &bytes);
    if (status == ERROR_FILE_NOT_FOUND) return StoredWide{};
    if (status != ERROR_SUCCESS) return fail(registryError(status));
    stored.value.assign(bytes / sizeof(wchar_t) + 1, L'\0');
    DWORD got = bytes;
    status = ::RegQueryValueExW(key, L"Path", nullptr, &stored.type,
                                reinterpret_cast<BYTE*>(stored.value.data()), &got);
    if (status == ERROR_MORE_DATA) continue;  // changed in between; ask again
    if (status != ERROR_SUCCESS) return fail(registryError(status));
    stored.value.resize(got / sizeof(wchar_t));
    break;
  }
  // Anything but text cannot be kept "as it was" in a text value: better no registration.
  if (stored.type != REG_SZ && stored.type != REG_EXPAND_SZ) return fail(registryError(ERROR_INVALID_DATATYPE));
  while (!stored.value.empty() && stored.value.back() == L'\0') stored.value.pop_back();
  stored.present = true;
  return stored;
}

}  // namespace

Result<StoredUserPath> readStoredUserPath() {
  auto stored = readStored();
  if (!stored) return fail(stored.error());
  return StoredUserPath{stored->present, stored->type == REG_EXPAND_SZ, narrow(stored->value)};
}

void keepUserPathExpandable(std::string_view value) {
  const std::wstring handedOver = widen(value);
  auto now = readStored();
  if (!now || !now->present || now->type != REG_SZ || now->value != handedOver) return;
  HKEY key = nullptr;
  if (::RegOpenKeyExW(HKEY_CURRENT_USER, L"Environment", 0, KEY_SET_VALUE, &key) != ERROR_SUCCESS) return;
  const LSTATUS status =
      ::RegSetValueExW(key, L"Path", 0, REG_EXPAND_SZ, reinterpret_cast<const BYTE*>(handedOver.c_str()),
                       static_cast<DWORD>((handedOver.size() + 1) * sizeof(wchar_t)));
  ::RegCloseKey(key);
  if (status != ERROR_SUCCESS) return;
  ::SendMessageTimeoutW(HWND_BROADCAST, WM_SETTINGCHANGE, 0, reinterpret_cast<LPARAM>(L"Environment"),
                        SMTO_ABORTIFHUNG, 5000, nullptr);
}

}  // namespace velk::platform

#endif  // _WIN32
