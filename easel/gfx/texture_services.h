// What the frame recorder calls of the texture layer: the GPU copy and
// palette converters (their own headers), depth snapshots, EFB copies to
// guest memory and texture replacement.
#pragma once

#include "easel/gfx/depth_peek.h"
#include "easel/gfx/efb_ram_copy.h"
#include "easel/gfx/tex_copy_conv.h"
#include "easel/gfx/tex_palette_conv.h"
#include "easel/gfx/texture_ref.h"
#include "easel/webgpu/webgpu.h"
#include "easel/webgpu/wgpu_ref.h"

#include <cstdint>
#include <memory>

namespace easel::gfx {

// Defined with the rest of texture replacement (texture_replacement.h).
namespace texture_replacement {
void initialize();
void shutdown();
// The button-icon style replacement textures follow: -1 none, 0 Xbox,
// 1 PlayStation, 2 Nintendo; other values are stored as -1.
void set_button_icon_style(int32_t style);
// The stored style.
int32_t button_icon_style();
}  // namespace texture_replacement

}  // namespace easel::gfx
