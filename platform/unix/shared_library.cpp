#include "platform/shared_library.h"

#include <dlfcn.h>

namespace platform {

bool IsSharedLibraryLoaded(const char* name) {
  if (name == nullptr || name[0] == '\0') {
    return false;
  }
  // RTLD_NOLOAD answers with a handle only for a library already loaded; the
  // handle holds a reference, which is handed back at once.
  void* handle = ::dlopen(name, RTLD_LAZY | RTLD_NOLOAD);
  if (handle == nullptr) {
    return false;
  }
  ::dlclose(handle);
  return true;
}

}  // namespace platform
