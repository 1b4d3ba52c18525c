// Stand-ins until the texture layer exists: no snapshots, no downloads to
// guest memory. Each records its call.
#include "easel/gfx/texture_services.h"

#include "easel/stand_in.h"
#include "easel/vi/vi.h"

#include <fmt/format.h>

namespace easel::gfx {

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
