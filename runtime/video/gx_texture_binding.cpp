#include "runtime/video/gx_texture_binding.h"

std::array<GxTextureBindingContract::State, 8> g_boundTexMaps = {};
