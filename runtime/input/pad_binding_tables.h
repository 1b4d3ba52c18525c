// The controller rows of the replacement binding tables and the reset
// button's, registered by one static initialiser; exposed for tests.
#pragma once

#include <span>

#include "runtime/cpu/registry.h"

std::span<const TranslatedFunctionInfo> ControllerReplacementBindings();
// A guest OS row, bound here because its replacement lives in this library.
std::span<const TranslatedFunctionInfo> ResetButtonReplacementBindings();
