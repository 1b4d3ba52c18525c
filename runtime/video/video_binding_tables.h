// The video library's rows of the replacement binding tables.
#pragma once

#include <span>

#include "runtime/cpu/registry.h"

// The copy, initialisation and synchronisation replacements of the GX
// bridge. To move into the one GX registration table when it lands.
std::span<const TranslatedFunctionInfo> GxCopySyncReplacementBindings();
// The game camera hook, registered by its own initialiser.
std::span<const TranslatedFunctionInfo> GameCameraReplacementBindings();
// The texture-object and TLUT replacements. To move into the one GX
// registration table when it lands.
std::span<const TranslatedFunctionInfo> TexTlutReplacementBindings();
