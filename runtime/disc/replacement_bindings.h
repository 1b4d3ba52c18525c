// The disc-drive and memory-card rows of the replacement binding tables, each
// registered by its own unit's static initialiser; exposed for tests. The
// replacements themselves are declared in disc_reads.h (drive) and
// card_replacements.h (memory card).
#pragma once

#include <span>

#include "runtime/cpu/registry.h"

std::span<const TranslatedFunctionInfo> DiscReplacementBindings();
std::span<const TranslatedFunctionInfo> CardReplacementBindings();
