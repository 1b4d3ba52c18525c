// What the device, window and frame-recorder layers call of the GX layer.
#pragma once

#include "easel/webgpu/wgpu_ref.h"

#include <atomic>
#include <cstdint>
#include <utility>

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

// The layout of every GX pipeline: group 0 the static storage buffers,
// group 1 the uniform block, group 2 the texture maps (binding 2i the view
// of map i, 2i + 1 its sampler). Null before initialize.
WGPUPipelineLayout pipeline_layout();

// A draw's texture bind group: its reference from the bind-group cache and
// the group, {0, null} when the draw samples no texture.
using TextureBindGroup = std::pair<uint64_t, WGPUBindGroup>;
struct ShaderInfo;
// The bind group of the maps the draw samples, from the state's resolved
// textures; draws of one frame with the same textures and sampler words
// cost one hash and one memo probe, and a draw with those of the draw before
// it no hash.
TextureBindGroup build_bind_groups(const ShaderInfo& info);

namespace bind_group_test_seams {
// What build_bind_groups answers when neither of its memos holds the key.
TextureBindGroup bind_group_without_memo(const ShaderInfo& info);
}  // namespace bind_group_test_seams

// Drops the display-copy texture so that the next display copy makes one of
// the then current size; called when the swapchain is resized.
void clear_display_copy_cache();

}  // namespace easel::gx
