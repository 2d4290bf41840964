#include <cstdio>

#include "cmd/commands.h"

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#include <shellapi.h>

#include "platform/console.h"
#include "platform/unicode.h"

namespace {

// The arguments as the user typed them, in UTF-8: the narrow argv of the C runtime is in the
// ANSI code page and loses every character outside it.
velk::cmd::Args utf8Arguments() {
  velk::cmd::Args args;
  int argc = 0;
  wchar_t** argv = ::CommandLineToArgvW(::GetCommandLineW(), &argc);
  if (argv == nullptr) return args;
  for (int i = 1; i < argc; ++i) args.push_back(velk::platform::narrow(argv[i]));
  ::LocalFree(argv);
  return args;
}

// velk writes UTF-8 with "\n" line ends, as every text of it is defined. Binary mode keeps the
// C runtime from turning "\n" into "\r\n" (consoles take a bare line feed; redirected output
// stays byte for byte what velk wrote), and the console is told the bytes are UTF-8 for as long
// as velk runs.
class ConsoleSetup {
 public:
  ConsoleSetup() {
    ::_setmode(::_fileno(stdout), _O_BINARY);
    ::_setmode(::_fileno(stderr), _O_BINARY);
    oldCodePage_ = ::GetConsoleOutputCP();
    if (oldCodePage_ != 0 && oldCodePage_ != CP_UTF8) ::SetConsoleOutputCP(CP_UTF8);
  }
  ~ConsoleSetup() {
    std::fflush(stdout);
    std::fflush(stderr);
    if (oldCodePage_ != 0 && oldCodePage_ != CP_UTF8) ::SetConsoleOutputCP(oldCodePage_);
  }
  ConsoleSetup(const ConsoleSetup&) = delete;
  ConsoleSetup& operator=(const ConsoleSetup&) = delete;

 private:
  UINT oldCodePage_ = 0;  // 0: no console
};

}  // namespace

int main() {
  // A double-click in Explorer gives velk a console that closes as soon as it ends.
  if (velk::platform::startedFromExplorer()) {
    std::fputs("This is a command line tool.\n\nYou need to open cmd.exe and run it from there.\n", stderr);
    std::fflush(stderr);
    ::Sleep(5000);
    return 1;
  }
  ConsoleSetup console;
  const velk::cmd::Args args = utf8Arguments();
#else
int main(int argc, char** argv) {
  velk::cmd::Args args(argv + 1, argv + argc);
#endif
  const auto result = velk::cmd::Execute(args);
  std::fflush(stdout);
  if (!result) return result.error().is(velk::ErrorKind::Exit) ? result.error().exitCode() : 1;
  return 0;
}
