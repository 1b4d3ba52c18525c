/*
 * Defines the program's single hook table, with every member starting null.
 */
#include "runtime/wii/ios_hooks.h"

constinit IosHooks g_iosHooks{};
