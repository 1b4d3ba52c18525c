// Palette conversion passes. A game may sample part of an EFB copy as a
// colour-indexed texture (C4, C8, C14X2) through a palette. The copy lives
// only on the GPU, so its texels are expanded there: one full-screen pass
// reads each texel of the copy as a palette index and writes the palette
// entry into an RGBA8Unorm target.
//
// The pipelines and sampler are made by initialize (renderer start) and
// only read afterwards; run is called while a frame is encoded, under the
// renderer's GPU mutex.
#pragma once

#include "easel/gfx/texture_ref.h"
#include "easel/webgpu/webgpu.h"

#include <cstdint>
#include <memory>

namespace easel::gfx::tex_palette_conv {

// One GPU palette expansion, queued on a render pass and encoded before it.
struct ConvRequest {
  // 0 Direct (signed-integer indices), 1 FromFloat8 (index = red x 255),
  // 2 FromFloat4 (index = red x 15); both float variants truncate.
  uint8_t variant = 0;
  // Read through its view.
  std::shared_ptr<TextureRef> source;
  // Drawn into through its attachmentView: RGBA8Unorm, the source's size.
  std::shared_ptr<TextureRef> destination;
  // One row, one RGBA8Unorm texel per entry; read through its view.
  std::shared_ptr<TextureRef> palette;
};

// Builds the three pipelines and the sampler, releasing any of an earlier
// call.
void initialize();
// Releases the pipelines with their layouts, and the sampler.
void shutdown();

// Encodes one conversion pass. A variant above 2 is a fatal error. A
// request that WebGPU would refuse inside the pass (a missing texture, a
// destination that is not RGBA8Unorm, an index texture of the other sample
// kind) and any request before initialize are left out with a warning.
void run(WGPUCommandEncoder encoder, const ConvRequest& request);

}  // namespace easel::gfx::tex_palette_conv
