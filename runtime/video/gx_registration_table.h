// The GX rows of the replacement binding tables: which host replacement
// answers at which of this game's guest addresses, registered in this order
// by their unit's static initialiser; exposed for tests.
#pragma once

#include <span>
#include <string_view>

#include "runtime/cpu/registry.h"

std::span<const TranslatedFunctionInfo> GxReplacementBindings();

// The rows whose replacements are still being built elsewhere, by name: they
// join the table, in their place, when their code lands.
std::span<const std::string_view> GxReplacementRowsStillToCome();
