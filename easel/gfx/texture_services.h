// What the frame recorder calls of the texture layer: the GPU copy and
// palette converters, depth snapshots, EFB copies to guest memory and
// texture replacement.
#pragma once

#include "easel/gfx/texture_ref.h"
#include "easel/gfx/types.h"
#include "easel/gx/gx_api.h"
#include "easel/webgpu/webgpu.h"
#include "easel/webgpu/wgpu_ref.h"

#include <cstdint>
#include <memory>
#include <string_view>

namespace easel::gfx {

namespace tex_copy_conv {
// One EFB copy drawn into its destination by a conversion or blit pass.
struct ConvRequest {
  GXTexFmt format = GX_TF_RGBA8;
  webgpu::TextureView source;
  // The 48-byte copy block (offset, scale, vertical filter, flags).
  Range uniforms;
  std::shared_ptr<TextureRef> destination;
  bool linear = false;  // linear sampler, else nearest
  bool opaqueAlpha = false;
};
// Whether the copy format has a conversion pass (it does not hold the EFB's
// own texel layout).
bool needs_conversion(GXTexFmt format);
// Draws the converted copy with the format's conversion pipeline.
void run(WGPUCommandEncoder encoder, const ConvRequest& request);
// Draws the copy scaled, filtered and clamped by its block, with the blit
// pipeline of the destination's format.
void blit(WGPUCommandEncoder encoder, const ConvRequest& request);
void initialize();
void shutdown();
}  // namespace tex_copy_conv

namespace tex_palette_conv {
// One GPU palette expansion, queued on a render pass and encoded before it.
struct ConvRequest {
  uint8_t variant = 0;  // 0 direct, 1 from 8-bit floats, 2 from 4-bit floats
  std::shared_ptr<TextureRef> source;
  std::shared_ptr<TextureRef> destination;
  std::shared_ptr<TextureRef> palette;
};
void run(WGPUCommandEncoder encoder, const ConvRequest& request);
void initialize();
void shutdown();
}  // namespace tex_palette_conv

namespace depth_peek {
// What a depth snapshot needs to know of the frame it was taken from.
struct FrameMapping {
  uint32_t fbWidth = 0;
  uint32_t fbHeight = 0;
  uint32_t mappingMode = 0;
};
FrameMapping capture_frame_mapping();
// Encodes a snapshot of the frame's last pass when one is due.
void encode_frame_snapshot(WGPUCommandEncoder encoder, WGPUTextureView depth, WGPUExtent3D size,
                           uint32_t sampleCount, const FrameMapping& mapping);
void after_submit();
void initialize();
void shutdown();
}  // namespace depth_peek

namespace efb_ram {
void after_submit();
// Drops the on-demand downloads not yet encoded.
void cancel();
// Drops the asynchronous downloads not yet sealed.
void abort_async();
void shutdown();
}  // namespace efb_ram

// Defined with the rest of texture replacement (texture_replacement.h).
namespace texture_replacement {
void initialize();
void shutdown();
}  // namespace texture_replacement

}  // namespace easel::gfx
