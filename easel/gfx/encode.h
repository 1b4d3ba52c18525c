// How recorded viewport and scissor commands become WebGPU calls.
//
// The values come from the game (its XF viewport and BP scissor registers,
// mapped to the render target), so anything can arrive; WebGPU refuses
// viewports with a non-finite value, a negative size, a size above the
// largest texture dimension M, an origin below -2M, a far edge beyond 2M - 1
// or depths outside 0 <= min <= max <= 1, and scissors that leave the target.
// A refused call invalidates the whole command buffer (and, on this Dawn
// build, deadlocks inside the render pass encoder), so the encoder only
// passes on what WebGPU accepts.
#pragma once

#include "easel/gfx/types.h"
#include "easel/webgpu/gpu.h"

#include <cstdint>
#include <optional>

namespace easel::gfx {

struct ViewportArgs {
  float x = 0.0f;
  float y = 0.0f;
  float width = 0.0f;
  float height = 0.0f;
  float minDepth = 0.0f;
  float maxDepth = 1.0f;
};

// The SetViewport call for a recorded viewport. The depth buffer is reversed
// (1 near, 0 far): the range is (1 - far, 1 - near), put in order and clamped
// to [0, 1], so a GX viewport whose near lies beyond its far is still
// accepted. Empty when WebGPU would refuse the rectangle (see above);
// maxTextureDimension is the device's 2D texture limit.
std::optional<ViewportArgs> viewport_args(const webgpu::Viewport& viewport, uint32_t maxTextureDimension);

struct ScissorArgs {
  uint32_t x = 0;
  uint32_t y = 0;
  uint32_t width = 0;
  uint32_t height = 0;
};

// The SetScissorRect call for a recorded scissor on a width x height target:
// the rectangle clamped into the target, its edges summed in 64 bits.
ScissorArgs scissor_args(const ClipRect& scissor, uint32_t width, uint32_t height);

}  // namespace easel::gfx
