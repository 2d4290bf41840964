#pragma once
// The system velk runs on and the rights it runs with.

namespace velk::platform {

// True when velk runs with root rights (package managers then run without sudo). Never on
// Windows, where there is no sudo to leave out.
bool runningAsRoot();

// Operating system and architecture names as release assets use them: "linux"/"darwin"/
// "windows", "amd64"/"arm64".
const char* osName();
const char* archName();

}  // namespace velk::platform
