// The texture-object and TLUT rows of the replacement binding tables,
// registered by their unit's static initialiser; exposed for tests. To move
// into the GX replacement registration table when it lands.
#pragma once

#include <span>

#include "runtime/cpu/registry.h"

std::span<const TranslatedFunctionInfo> TexTlutReplacementBindings();
