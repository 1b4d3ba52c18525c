// The rows of the texture-load, texture-state and vertex-state replacements,
// registered by one static initialiser (until the GX registration table
// takes them); exposed for tests.
#pragma once

#include <span>

#include "runtime/cpu/registry.h"

std::span<const TranslatedFunctionInfo> TexLoadReplacementBindings();
