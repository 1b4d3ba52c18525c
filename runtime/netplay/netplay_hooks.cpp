/*
 * Defines the shared hook table, null-filled at constant initialization, before any dynamic
 * initializer runs.
 */
#include "runtime/netplay/netplay_hooks.h"

constinit NetplayHooks g_netplayHooks{};
