// The audio, DSP and ARAM rows of the replacement binding tables, registered
// by their unit's static initialiser; exposed for tests.
#pragma once

#include <span>

#include "runtime/cpu/registry.h"

std::span<const TranslatedFunctionInfo> AudioReplacementBindings();
