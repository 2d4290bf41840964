#pragma once
// Shared libraries opened on first use. velk links only what every run needs; the libraries
// that only an install touches (HTTP, archives) and their dependency chains would otherwise be
// mapped and relocated at every start. On Windows velk links those libraries statically, so
// nothing is opened there; this form (LoadLibraryEx) remains for a DLL a caller may need.

#include <string>

#include "base/error.h"

namespace velk::platform {

class DynamicLibrary {
 public:
  // Opens `soname` (e.g. "libcurl.so.4"; a DLL from the system or the program's directory on
  // Windows). Error: "loading NAME: <loader's reason>".
  static Result<DynamicLibrary> open(const char* soname);

  // Points `fn` at the library's symbol `name`; false when the library lacks it.
  template <typename Fn>
  bool bind(Fn*& fn, const char* name) const {
    fn = reinterpret_cast<Fn*>(symbol(name));
    return fn != nullptr;
  }

 private:
  explicit DynamicLibrary(void* handle) : handle_(handle) {}
  void* symbol(const char* name) const;
  void* handle_;  // never closed: the functions stay in use until the process ends
};

}  // namespace velk::platform
