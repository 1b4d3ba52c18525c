// The guest OS and console rows of the replacement binding tables, each
// registered by its own unit's static initialiser; exposed so tests can hold
// the registry against them.
#pragma once

#include <span>

#include "runtime/cpu/registry.h"

// The operating system, cache, serial, expansion-bus and ending replacements
// (every guest OS row but __write_console and the reset button, which the
// controller library binds).
std::span<const TranslatedFunctionInfo> GuestOsReplacementBindings();
// __write_console.
std::span<const TranslatedFunctionInfo> ConsoleReplacementBindings();
