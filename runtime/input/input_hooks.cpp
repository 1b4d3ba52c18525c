/*
 * Defines the one hook table, constant-initialised with every member null until hooks are
 * installed.
 */
#include "runtime/input/input_hooks.h"

constinit InputHooks g_inputHooks{};
