// The display-list recording rows of the replacement binding tables,
// registered by one static initialiser; exposed for tests.
#pragma once

#include <span>

#include "runtime/cpu/registry.h"

std::span<const TranslatedFunctionInfo> DisplayListReplacementBindings();
