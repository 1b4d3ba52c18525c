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
// Moves the pending asynchronous downloads into the set sealed with the
// frame (the start of sealing).
void seal_async_downloads();
// Encodes the sealed asynchronous downloads after the real frame.
void encode_async_downloads(WGPUCommandEncoder encoder);
// Whether a download to that guest destination (null: any) is pending.
bool has_pending(const void* destination);
// Reserves staging space for the pending downloads (of that destination);
// whether there is anything to download.
bool prepare_downloads(const void* destination);
// Encodes the conversion and copy of the pending downloads.
void encode_downloads(WGPUCommandEncoder encoder, const void* destination);
// Waits for the downloads submitted by the caller and writes guest memory;
// whether that succeeded.
bool complete_downloads();
// Tests: makes a download to destination pending (there is no EFB copier
// yet to make one).
void add_pending_for_testing(const void* destination);
}  // namespace efb_ram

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
