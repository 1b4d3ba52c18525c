// Linked into every test program of the ASan build only.
//
// Mesa (reached through Dawn's EGL loader) and libdbus (reached through SDL)
// keep a few allocations until exit, which LeakSanitizer reports. Their
// libraries are unloaded when the renderer shuts down, so by exit the leak
// reports name no library and cannot be suppressed by name. Loading them once
// with RTLD_NODELETE here keeps them mapped, so tests/lsan.supp can name them.
#include <dlfcn.h>

#include <initializer_list>

namespace {
[[maybe_unused]] const bool kLoaded = [] {
  for (const char* name : {"libEGL.so.1", "libEGL_mesa.so.0", "libGLdispatch.so.0", "libglapi.so.0",
                           "/usr/lib/x86_64-linux-gnu/dri/swrast_dri.so", "libdbus-1.so.3"}) {
    dlopen(name, RTLD_LAZY | RTLD_LOCAL | RTLD_NODELETE);  // a missing one is not needed
  }
  return true;
}();
}  // namespace
