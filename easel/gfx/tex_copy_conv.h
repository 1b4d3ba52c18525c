// EFB copy conversion passes. An EFB copy names a GX copy format, but the
// EFB is a host colour texture and a host depth texture: each copy is one
// small full-screen render pass that samples the EFB (or a snapshot of it)
// and writes the converted texels into the copy's texture. Formats that
// only rescale, filter or force alpha take the plain blit.
//
// Depth copies: at this device's compatibility level no shader may load
// from a depth texture, nor sample one without a comparison sampler. A
// depth pass therefore copies the depth aspect of the source (a single-
// sampled Depth32Float texture) into a buffer, that buffer into an R32Float
// texture of the same size, and loads the depth from there; the bytes it
// makes of it are the ones a direct load would give.
//
// The pipelines are made once by initialize (renderer start) and only read
// afterwards; run and blit are called while a frame is encoded and
// needs_conversion while copies are recorded, all under the renderer's GPU
// mutex.
#pragma once

#include "easel/gfx/texture_ref.h"
#include "easel/gfx/types.h"
#include "easel/gx/gx_api.h"
#include "easel/math.h"
#include "easel/webgpu/webgpu.h"
#include "easel/webgpu/wgpu_ref.h"

#include <memory>
#include <string>
#include <string_view>

namespace easel::gfx::tex_copy_conv {

// The 48-byte uniform block of one pass, in the renderer's shared uniform
// buffer.
struct UVTransform {
  // The destination's whole area samples source coordinates from offset to
  // offset + scale (normalised).
  Vec2<float> offset;
  Vec2<float> scale;
  // x, y, z: the vertical filter's weights for the rows above, at and below,
  // in 64ths (0, 64, 0 is the identity); w non-zero applies the filter.
  Vec4<float> copy_filter;
  // x non-zero forces alpha to 1 (colour copies); y the filter's row
  // distance in source rows (below 1 counts as 1); z and w the top and
  // bottom limits of the normalised source v that may be sampled.
  Vec4<float> flags;
};
static_assert(sizeof(UVTransform) == 48);

// One copy pass.
struct ConvRequest {
  GXTexFmt format = GX_TF_RGBA8;
  // The EFB colour view for colour formats, the EFB depth view for depth
  // formats.
  webgpu::TextureView source;
  // The pass's UVTransform in the shared uniform buffer.
  Range uniforms;
  // Drawn into through its attachmentView.
  std::shared_ptr<TextureRef> destination;
  // The linear sampler when set, else the nearest one (colour copies).
  bool linear = false;
  // The texture behind source. Depth copies read it (see above; the resolve
  // pass sets it); left empty they take source to be the EFB depth view and
  // read the EFB depth texture. Colour copies ignore it.
  webgpu::Texture sourceTexture;
};

// One entry of the pipeline tables.
struct ConvPipeline {
  GXTexFmt format;
  std::string_view fragment;  // WGSL: the fragment function fs_main
  WGPUTextureFormat output;
  const char* label;
};

// Builds both layouts, every pipeline and both samplers, releasing any of
// an earlier call.
void initialize();
// Empties both pipeline maps and releases the layouts, the samplers and the
// depth scratch.
void shutdown();

// Whether a conversion pipeline exists for the format: false before
// initialize and after shutdown.
bool needs_conversion(GXTexFmt format);
// The format's name in messages ("GX_TF_I4"; "GXTexFmt(9)" for a value
// without one).
std::string format_as(GXTexFmt format);

// Encodes the conversion pass of the request's format. A format without a
// pipeline is a fatal error. A request that WebGPU would refuse inside the
// pass (no destination, one that cannot be drawn into or of a format the
// pipeline does not write, a uniform range that does not hold a
// UVTransform, a depth source that cannot be read) is left out with a
// warning.
void run(WGPUCommandEncoder encoder, const ConvRequest& request);
// Encodes the plain rescaling pass into the destination's format (RGBA8Unorm
// or BGRA8Unorm; any other is a fatal error). Depth formats are never
// blitted: they are left out with one warning per format.
void blit(WGPUCommandEncoder encoder, const ConvRequest& request);

}  // namespace easel::gfx::tex_copy_conv
