/*
 * Opens a shared library and looks up its functions, through LoadLibraryExW on Windows and dlopen
 * elsewhere. open() turns a refusal into an error with the loader's reason; symbol() gives null
 * for an unknown name, which bind() reports as false.
 */
#include "platform/dynlib.h"

#ifdef _WIN32
#include <windows.h>

#include "platform/file.h"
#include "platform/unicode.h"
#else
#include <dlfcn.h>
#endif

namespace velk::platform {

#ifdef _WIN32
Result<DynamicLibrary> DynamicLibrary::open(const char* soname) {
  // Only the system directory and the program's own: never a DLL of that name lying in the
  // working directory.
  HMODULE handle = ::LoadLibraryExW(widen(soname).c_str(), nullptr,
                                    LOAD_LIBRARY_SEARCH_APPLICATION_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32);
  if (handle == nullptr) {
    return fail(Error(std::string("loading ") + soname + ": " + win32ErrorText(::GetLastError())));
  }
  return DynamicLibrary(handle);
}

void* DynamicLibrary::symbol(const char* name) const {
  return reinterpret_cast<void*>(::GetProcAddress(static_cast<HMODULE>(handle_), name));
}
#else
Result<DynamicLibrary> DynamicLibrary::open(const char* soname) {
  // RTLD_NOW resolves the library's functions here, so an unresolvable one becomes an error now
  // and not a crash at a later call. RTLD_LOCAL keeps its symbols out of the lookup for other
  // libraries.
  void* handle = ::dlopen(soname, RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* why = ::dlerror();
    return fail(Error(std::string("loading ") + soname + ": " + (why != nullptr ? why : "failed")));
  }
  return DynamicLibrary(handle);
}

void* DynamicLibrary::symbol(const char* name) const { return ::dlsym(handle_, name); }
#endif

}  // namespace velk::platform
