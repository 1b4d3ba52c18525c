// What the device, window and frame-recorder layers call of the GX layer.
#pragma once

#include "easel/webgpu/wgpu_ref.h"

#include <atomic>
#include <cstdint>

namespace easel::gx {

namespace detail {
// The configured frame-interpolation rate, 0 when off.
extern std::atomic<uint32_t> g_frameInterpolationFps;
}  // namespace detail

// The texture bind group with every map bound to the empty texture; the pass
// encoder sets it as group 2 at the start of every render pass. Empty until
// the GX layer's bind-group layouts exist.
extern webgpu::BindGroup g_emptyTextureBindGroup;

// Start-up and shutdown of the GX layer (bind-group layouts, samplers, the
// empty texture); shutdown also returns the state's texture members to
// their start-up values.
void initialize();
void shutdown();

// Drops the display-copy texture so that the next display copy makes one of
// the then current size; called when the swapchain is resized.
void clear_display_copy_cache();

}  // namespace easel::gx
