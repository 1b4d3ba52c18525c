// The video library's rows of the replacement binding tables.
#pragma once

#include <span>

#include "runtime/cpu/registry.h"

// The game camera hook, registered by its own initialiser.
std::span<const TranslatedFunctionInfo> GameCameraReplacementBindings();
