#pragma once
// The console velk runs in.

namespace velk::platform {

// Whether the file descriptor is a terminal (progress display, colour decisions).
bool isTerminal(int fd);

// Whether velk was started by a double-click in Windows Explorer (its parent process's
// executable is named exactly "explorer.exe"); then the console window closes the moment velk
// ends. Always false on other systems.
bool startedFromExplorer();

}  // namespace velk::platform
