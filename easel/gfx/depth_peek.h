// Depth snapshots: CPU reads of single EFB depth values. On request, the
// frame's last depth attachment is converted by a compute pass into 24-bit
// GX depths at the game's logical frame-buffer size, read back, and point
// queries answer from the latest complete snapshot. At most one snapshot
// starts every 33,333,333 ns.
//
// This device may not load from a depth texture in a shader, so the pass
// first copies the depth aspect (single-sampled Depth32Float) into a buffer
// and the compute shader reads that.
//
// Threads: encode_frame_snapshot runs where frames are encoded (under the
// GPU mutex); request_snapshot, read_latest, poll and testing:: from any
// thread; map callbacks wherever WebGPU delivers them. g_mutex guards the
// request, the timer, the slot states and sizes and the latest snapshot.
#pragma once

#include "easel/webgpu/webgpu.h"

#include <cstdint>
#include <vector>

namespace easel::gfx::depth_peek {

// How the logical frame buffer maps onto the render target.
struct FrameMapping {
  uint32_t fbWidth = 0;
  uint32_t fbHeight = 0;
  // 0 aspect fit, 1 fill surface, 2 logical coordinates unscaled, 3 fixed
  // aspect.
  uint32_t viewportPolicy = 0;
};

// The compute pass's 32-byte uniform.
struct Params {
  uint32_t dstSize[2];
  uint32_t srcSize[2];
  float offset[2];
  float scale[2];
};
static_assert(sizeof(Params) == 32);

void initialize();
void shutdown();
void request_snapshot();
// The GX depth (24 bits) at logical (x, y) of the latest snapshot; false,
// z unchanged, outside it or before the first.
bool read_latest(uint16_t x, uint16_t y, uint32_t& z);
// Lets a pending readback complete without waiting for the next frame.
void poll();
FrameMapping capture_frame_mapping();
// The uniform for a depth attachment of sourceWidth x sourceHeight.
Params snapshot_params(const FrameMapping& mapping, uint32_t sourceWidth, uint32_t sourceHeight);
// After the last render pass of a pass list that is not an interpolated
// frame: depthTexture is that pass's depth attachment.
void encode_frame_snapshot(WGPUCommandEncoder encoder, WGPUTexture depthTexture, WGPUExtent3D size,
                           uint32_t sampleCount, const FrameMapping& mapping);
void after_submit();

namespace testing {
void reset();
bool snapshot_requested();
void set_latest(uint32_t width, uint32_t height, std::vector<uint32_t> values);
// Replaces the steady clock (nanoseconds); null puts the real one back.
using Clock = int64_t (*)();
void set_clock(Clock clock);
}  // namespace testing

}  // namespace easel::gfx::depth_peek
