#include "platform/console.h"

#ifdef _WIN32
#include <io.h>
#include <windows.h>
#include <tlhelp32.h>

#include <cwchar>
#else
#include <unistd.h>
#endif

namespace velk::platform {

#ifdef _WIN32
bool isTerminal(int fd) { return ::_isatty(fd) != 0; }
#else
bool isTerminal(int fd) { return ::isatty(fd) == 1; }
#endif

#ifdef _WIN32
bool startedFromExplorer() {
  HANDLE snap = ::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snap == INVALID_HANDLE_VALUE) return false;
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof entry;
  const DWORD self = ::GetCurrentProcessId();
  DWORD parent = 0;
  bool foundSelf = false;
  for (BOOL ok = ::Process32FirstW(snap, &entry); ok; ok = ::Process32NextW(snap, &entry)) {
    if (entry.th32ProcessID == self) {
      parent = entry.th32ParentProcessID;
      foundSelf = true;
      break;
    }
  }
  bool explorer = false;
  if (foundSelf) {
    entry.dwSize = sizeof entry;
    for (BOOL ok = ::Process32FirstW(snap, &entry); ok; ok = ::Process32NextW(snap, &entry)) {
      if (entry.th32ProcessID == parent) {
        explorer = std::wcscmp(entry.szExeFile, L"explorer.exe") == 0;
        break;
      }
    }
  }
  ::CloseHandle(snap);
  return explorer;
}
#else
bool startedFromExplorer() { return false; }
#endif

}  // namespace velk::platform
