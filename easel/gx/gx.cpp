#include "easel/gx/gx.h"

#include "easel/easel.h"

namespace easel::gx {

namespace detail {
std::atomic<uint32_t> g_frameInterpolationFps{0};
}  // namespace detail

// No display copy exists before the GX layer does.
void clear_display_copy_cache() {}

}  // namespace easel::gx

extern "C" uint32_t easel_get_frame_interpolation_fps(void) {
  return easel::gx::detail::g_frameInterpolationFps.load(std::memory_order_relaxed);
}
