// Questions about the shared libraries of this process.
#pragma once

namespace platform {

// Whether a shared library of that file name (as the dynamic loader knows
// it, for example "librenderdoc.so") is already loaded into the process.
// Never loads it.
bool IsSharedLibraryLoaded(const char* name);

}  // namespace platform
