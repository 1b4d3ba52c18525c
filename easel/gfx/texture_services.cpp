// Stand-ins until the texture layer exists: no converters, no snapshots, no
// downloads to guest memory. Each records its call.
#include "easel/gfx/texture_services.h"

#include "easel/stand_in.h"
#include "easel/vi/vi.h"
#include "easel/webgpu/gpu.h"

#include <fmt/format.h>

#include <string>

namespace easel::gfx {


namespace tex_copy_conv {
namespace {
std::string describe(const ConvRequest& request) {
  const TextureRef* destination = request.destination.get();
  return fmt::format("format {} uniforms {}+{} destination {}x{} linear {} opaque {}",
                     static_cast<uint32_t>(request.format), request.uniforms.offset, request.uniforms.size,
                     destination != nullptr ? destination->size.width : 0,
                     destination != nullptr ? destination->size.height : 0, request.linear, request.opaqueAlpha);
}
}  // namespace

// Stand-in until the copy converter exists: the formats its conversion
// passes serve (intensity, single channels, RGB565 and the depth formats).
bool needs_conversion(GXTexFmt format) {
  stand_in::record("tex_copy_conv::needs_conversion", fmt::format("{}", static_cast<uint32_t>(format)));
  switch (format) {
    case GX_TF_I4:
    case GX_TF_I8:
    case GX_TF_IA4:
    case GX_TF_IA8:
    case GX_TF_RGB565:
    case GX_CTF_R4:
    case GX_CTF_RA4:
    case GX_CTF_RA8:
    case GX_CTF_A8:
    case GX_CTF_R8:
    case GX_CTF_G8:
    case GX_CTF_B8:
    case GX_CTF_RG8:
    case GX_CTF_GB8:
    case GX_TF_Z8:
    case GX_TF_Z16:
    case GX_TF_Z24X8:
      return true;
    default:
      return false;
  }
}
// Stand-ins until the copy converter exists: they record the request and
// draw nothing.
void run(WGPUCommandEncoder, const ConvRequest& request) { stand_in::record("tex_copy_conv::run", describe(request)); }
void blit(WGPUCommandEncoder, const ConvRequest& request) {
  stand_in::record("tex_copy_conv::blit", describe(request));
}
void initialize() { stand_in::record("tex_copy_conv::initialize"); }
void shutdown() { stand_in::record("tex_copy_conv::shutdown"); }
}  // namespace tex_copy_conv

namespace tex_palette_conv {
void run(WGPUCommandEncoder, const ConvRequest& request) {
  stand_in::record("tex_palette_conv::run", fmt::format("variant {}", request.variant));
}
void initialize() { stand_in::record("tex_palette_conv::initialize"); }
void shutdown() { stand_in::record("tex_palette_conv::shutdown"); }
}  // namespace tex_palette_conv

namespace depth_peek {
FrameMapping capture_frame_mapping() {
  stand_in::record("depth_peek::capture_frame_mapping");
  const vi::Size size = vi::configured_fb_size();
  return {size.first, size.second, 0};
}
void encode_frame_snapshot(WGPUCommandEncoder, WGPUTextureView, WGPUExtent3D size, uint32_t sampleCount,
                           const FrameMapping& mapping) {
  stand_in::record("depth_peek::encode_frame_snapshot",
                   fmt::format("{}x{} samples {} fb {}x{}", size.width, size.height, sampleCount, mapping.fbWidth,
                               mapping.fbHeight));
}
void after_submit() { stand_in::record("depth_peek::after_submit"); }
void initialize() { stand_in::record("depth_peek::initialize"); }
void shutdown() { stand_in::record("depth_peek::shutdown"); }
}  // namespace depth_peek

namespace efb_ram {
void after_submit() { stand_in::record("efb_ram::after_submit"); }
void cancel() { stand_in::record("efb_ram::cancel"); }
void abort_async() { stand_in::record("efb_ram::abort_async"); }
void shutdown() { stand_in::record("efb_ram::shutdown"); }
}  // namespace efb_ram

}  // namespace easel::gfx
