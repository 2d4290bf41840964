#include "platform/system.h"

#ifndef _WIN32
#include <unistd.h>
#endif

namespace velk::platform {

#ifdef _WIN32
bool runningAsRoot() { return false; }

const char* osName() { return "windows"; }

const char* archName() {
#if defined(_M_ARM64) || defined(__aarch64__)
  return "arm64";
#else
  return "amd64";
#endif
}
#else
bool runningAsRoot() { return ::geteuid() == 0; }

const char* osName() {
#if defined(__APPLE__)
  return "darwin";
#else
  return "linux";
#endif
}

const char* archName() {
#if defined(__aarch64__) || defined(__arm64__)
  return "arm64";
#else
  return "amd64";
#endif
}
#endif

}  // namespace velk::platform
