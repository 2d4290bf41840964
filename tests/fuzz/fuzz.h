#pragma once
// Shared pieces of the libFuzzer targets: the input as text, a property check that stops the
// run (libFuzzer then saves the input), and a private scratch directory for targets that must
// go through files.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include "support/scratch_dir.h"
#include "yaml/yaml.h"

namespace velk::fuzz {

// Every target reads texts by the million: the YAML reader frees its parsers after use instead
// of keeping them as velk does (see yaml::Check for the one kind it keeps even then).
inline const bool kParsersFreed = (yaml::freeParsersAfterUse(), true);

inline std::string_view asText(const std::uint8_t* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

// A broken property is reported like a crash: the message, then abort(), which libFuzzer
// catches as a deadly signal and answers by writing the input to its artifact path.
[[noreturn]] inline void propertyFailed(const std::string& what) {
  std::fprintf(stderr, "==velk-fuzz== property failed: %s\n", what.c_str());
  std::fflush(stderr);
  std::abort();
}

inline void require(bool ok, const std::string& what) {
  if (!ok) propertyFailed(what);
}

// Bytes as C-escaped text, for messages about a property's input or output.
inline std::string escaped(std::string_view s) {
  std::string out;
  for (unsigned char c : s) {
    if (c >= 0x20 && c < 0x7F && c != '\\') {
      out += static_cast<char>(c);
    } else {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02x", c);
      out += buf;
    }
  }
  return out;
}

// A directory of this process's own under $TMPDIR (else /dev/shm, else /tmp), created on first
// use. libFuzzer ends without running exit handlers, so the directory is kept: targets empty it
// after each input, and scripts/fuzz points TMPDIR at a directory it removes itself.
inline const std::filesystem::path& scratchDir() {
  static const std::filesystem::path dir = [] {
    const char* tmp = std::getenv("TMPDIR");
    const std::string base = tmp != nullptr && *tmp != '\0' ? tmp
                             : std::filesystem::is_directory("/dev/shm") ? "/dev/shm"
                                                                          : "/tmp";
    try {
      testsupport::ScratchDir made("velk-fuzz-", base);
      made.keep();
      return made.path;
    } catch (const std::exception& e) {
      propertyFailed(e.what());
    }
  }();
  return dir;
}

}  // namespace velk::fuzz
