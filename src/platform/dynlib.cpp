#include "platform/dynlib.h"

#include <dlfcn.h>

namespace velk::platform {

Result<DynamicLibrary> DynamicLibrary::open(const char* soname) {
  void* handle = ::dlopen(soname, RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* why = ::dlerror();
    return fail(Error(std::string("loading ") + soname + ": " + (why != nullptr ? why : "failed")));
  }
  return DynamicLibrary(handle);
}

void* DynamicLibrary::symbol(const char* name) const { return ::dlsym(handle_, name); }

}  // namespace velk::platform
