// What the device and window layers call of the GX layer.
#pragma once

#include <atomic>
#include <cstdint>

namespace easel::gx {

namespace detail {
// The configured frame-interpolation rate, 0 when off.
extern std::atomic<uint32_t> g_frameInterpolationFps;
}  // namespace detail

// Drops the display-copy texture so that the next display copy makes one of
// the then current size; called when the swapchain is resized.
void clear_display_copy_cache();

}  // namespace easel::gx
