#pragma once
// The system velk runs on and the rights it runs with.

#include <cstddef>
#include <cstdint>
#include <filesystem>

namespace velk::platform {

// True when this process may create files in the directory (the OS's own access check, which
// knows root, groups and ACLs).
bool canWriteIn(const std::filesystem::path& dir);

// True when velk runs with root rights (package managers then run without sudo). Never on
// Windows, where there is no sudo to leave out.
bool runningAsRoot();

// velk's own process id.
long currentPid();

// Whether a process with this id exists now (also one velk may not signal). An id that cannot
// be asked about counts as existing: callers only ever act on a process known to be gone.
bool processExists(long pid);

// What velk may still use now, under the limits it runs with: each is SIZE_MAX where no limit
// applies (and always on Windows, whose limits are far beyond a check's needs).
struct Headroom {
  std::size_t files = SIZE_MAX;      // descriptors below RLIMIT_NOFILE, less those open
  std::size_t processes = SIZE_MAX;  // tasks below RLIMIT_NPROC, less those of velk's user (at least
                                     // 1024 below it: then all of the system's count instead)
  std::size_t memory = SIZE_MAX;     // bytes of address space below RLIMIT_AS, less velk's own
  std::size_t processors = 1;        // the processors velk may run on
};
Headroom headroom();

// Operating system and architecture names as release assets use them: "linux"/"darwin"/
// "windows", "amd64"/"arm64".
const char* osName();
const char* archName();

}  // namespace velk::platform
