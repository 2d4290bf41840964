#pragma once
// The console velk runs in, and how the process takes its arguments from the system.

#include <optional>
#include <string>
#include <vector>

namespace velk::platform {

// Whether the file descriptor is a terminal (progress display, colour decisions).
bool isTerminal(int fd);

// Whether velk was started by a double-click in Windows Explorer (its parent process's
// executable is named exactly "explorer.exe"); then the console window closes the moment velk
// ends. Always false on other systems.
bool startedFromExplorer();

// Whether colour escape sequences on standard output colour the text: not on Windows, whose
// classic console prints them as text; elsewhere a terminal takes them.
bool consoleTakesColour();

// Whether a terminal gets colour (and other decoration such as progress): only when the stream
// is a terminal, and not when NO_COLOR (set and not empty) or TERM=dumb asks for plain output.
bool colourWanted(bool isTerminal, const std::optional<std::string>& noColor,
                  const std::optional<std::string>& term);

// The command-line arguments as the user typed them, in UTF-8, without the program name. On
// Windows they are read again from the system: the narrow argv of the C runtime is in the ANSI
// code page and loses every character outside it. Elsewhere argv is taken as it is.
std::vector<std::string> commandArguments(int argc, char** argv);

// For as long as it lives, velk's standard streams carry its text as it is written: UTF-8 with
// "\n" line ends. On Windows that takes binary mode (the C runtime would turn "\n" into "\r\n";
// consoles take a bare line feed, redirected output stays byte for byte what velk wrote) and a
// console told the bytes are UTF-8, its code page restored at the end. Nothing elsewhere.
class ConsoleSetup {
 public:
  ConsoleSetup();
  ~ConsoleSetup();
  ConsoleSetup(const ConsoleSetup&) = delete;
  ConsoleSetup& operator=(const ConsoleSetup&) = delete;

 private:
  unsigned oldCodePage_ = 0;  // 0: no console, or nothing to restore
};

}  // namespace velk::platform
