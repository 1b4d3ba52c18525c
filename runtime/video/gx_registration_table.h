// The GX rows of the replacement binding tables: which host replacement
// answers at which of this game's guest addresses, registered in this order
// by their unit's static initialiser; exposed for tests.
#pragma once

#include <span>

#include "runtime/cpu/registry.h"

std::span<const TranslatedFunctionInfo> GxReplacementBindings();
