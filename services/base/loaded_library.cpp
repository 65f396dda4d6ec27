// Loading a shared library on first use and finding its symbols, through the system's dynamic
// loader.
#include "services/base/loaded_library.h"

#include <dlfcn.h>

namespace qb::loaded {

void* open(const char* library, std::string& error) {
  void* handle = dlopen(library, RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    const char* e = dlerror();
    error = e ? e : std::string(library) + ": cannot be loaded";
  }
  return handle;
}

void close(void* handle) {
  if (handle) dlclose(handle);
}

bool findAddress(void* handle, const char* name, void*& address, std::string& error) {
  dlerror();  // a lookup's failure is told by dlerror(), not by a null address alone
  address = dlsym(handle, name);
  if (const char* e = dlerror()) {
    error = e;
    return false;
  }
  if (!address) {
    error = std::string(name) + ": no address";
    return false;
  }
  return true;
}

}  // namespace qb::loaded
