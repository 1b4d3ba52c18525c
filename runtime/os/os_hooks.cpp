#include "runtime/os/os_hooks.h"

constinit OsHooks g_osHooks{};
