#include "easel/gx/gx.h"

#include "easel/easel.h"
#include "easel/gx/copy_texture_cache.h"
#include "easel/gx/gx_state.h"
#include "easel/gx/texture_cache.h"
#include "easel/stand_in.h"

namespace easel::gx {

namespace detail {
std::atomic<uint32_t> g_frameInterpolationFps{0};
}  // namespace detail

webgpu::BindGroup g_emptyTextureBindGroup;

// Stand-in until the GX texture bind groups exist: no layouts, no empty
// texture bind group (group 2 stays unset).
void initialize() { stand_in::record("gx::initialize"); }

// Stand-in until the GX texture bind groups exist; the texture members of
// the state are reset as the real shutdown does.
void shutdown() {
  stand_in::record("gx::shutdown");
  g_emptyTextureBindGroup.reset();
  clear_copy_texture_cache();
  clear_static_texture_caches();
  reset_texture_state();
}

}  // namespace easel::gx

extern "C" uint32_t easel_get_frame_interpolation_fps(void) {
  return easel::gx::detail::g_frameInterpolationFps.load(std::memory_order_relaxed);
}
