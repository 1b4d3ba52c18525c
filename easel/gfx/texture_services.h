// What the frame recorder calls of the texture layer: the GPU copy and
// palette converters (their own headers), depth snapshots, EFB copies to
// guest memory and texture replacement.
#pragma once

#include "easel/gfx/tex_copy_conv.h"
#include "easel/gfx/tex_palette_conv.h"
#include "easel/gfx/texture_ref.h"
#include "easel/webgpu/webgpu.h"
#include "easel/webgpu/wgpu_ref.h"

#include <cstdint>
#include <memory>

namespace easel::gfx {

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
