/*
 * Finds out what console the process runs in and prepares its output, with one variant of the
 * system-dependent functions for Windows and one for other systems. ConsoleSetup works as a pair:
 * the constructor remembers a code page only if it replaced it, and the destructor puts that one
 * back. colourWanted() asks the system nothing and decides from its arguments alone.
 */
#include "platform/console.h"

#include <cstdio>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#include <shellapi.h>
#include <tlhelp32.h>

#include <cwchar>

#include "platform/unicode.h"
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
  // Process32FirstW fails unless dwSize holds the size of the structure.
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
    // The parent can stand before or after velk's own entry in the snapshot, so the search starts
    // again from the first process.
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

#ifdef _WIN32
bool consoleTakesColour() { return false; }

std::vector<std::string> commandArguments(int, char**) {
  std::vector<std::string> args;
  int argc = 0;
  wchar_t** argv = ::CommandLineToArgvW(::GetCommandLineW(), &argc);
  if (argv == nullptr) return args;
  for (int i = 1; i < argc; ++i) args.push_back(narrow(argv[i]));
  ::LocalFree(argv);
  return args;
}

ConsoleSetup::ConsoleSetup() {
  ::_setmode(::_fileno(stdout), _O_BINARY);
  ::_setmode(::_fileno(stderr), _O_BINARY);
  const UINT current = ::GetConsoleOutputCP();
  // The code page reads as 0 when there is no console; then, and when it is UTF-8 already,
  // oldCodePage_ stays 0 and the destructor changes nothing.
  if (current != 0 && current != CP_UTF8) {
    ::SetConsoleOutputCP(CP_UTF8);
    oldCodePage_ = current;
  }
}

ConsoleSetup::~ConsoleSetup() {
  // Buffered text must go out while the console still expects UTF-8; after the switch back its
  // bytes would be shown in the old code page.
  std::fflush(stdout);
  std::fflush(stderr);
  if (oldCodePage_ != 0) ::SetConsoleOutputCP(oldCodePage_);
}
#else
bool consoleTakesColour() { return true; }

std::vector<std::string> commandArguments(int argc, char** argv) {
  // With an argc of 0 there is no program name to skip, and the range is empty.
  return std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc);
}

ConsoleSetup::ConsoleSetup() = default;
ConsoleSetup::~ConsoleSetup() = default;
#endif

bool colourWanted(bool isTerminal, const std::optional<std::string>& noColor,
                  const std::optional<std::string>& term) {
  if (!isTerminal) return false;
  if (noColor && !noColor->empty()) return false;
  if (term && *term == "dumb") return false;
  return true;
}

}  // namespace velk::platform
