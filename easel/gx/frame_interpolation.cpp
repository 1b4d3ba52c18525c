// Stand-ins until frame interpolation exists: no interpolated pictures.
#include "easel/gx/frame_interpolation.h"

#include "easel/stand_in.h"

#include <fmt/format.h>

namespace easel::gx {

void begin_frame_interpolation() { stand_in::record("gx::begin_frame_interpolation"); }
void finalize_frame_interpolation() { stand_in::record("gx::finalize_frame_interpolation"); }
void drop_pending_frame_interpolation_uniforms() {
  stand_in::record("gx::drop_pending_frame_interpolation_uniforms");
}
void mark_frame_interpolation_replay_unsafe() { stand_in::record("gx::mark_frame_interpolation_replay_unsafe"); }

// Stand-in until frame interpolation exists: records what the uniform
// builder hands over and reserves no slot uniforms.
InterpolationSlotRanges record_interpolation_draw(const FrameInterpolationDrawIdentity& identity,
                                                  const Mat4x4<float>&, uint16_t pnMtxMask,
                                                  const InterpolatedUniformLayout& layout) {
  stand_in::record("gx::record_interpolation_draw",
                   fmt::format("identity {:#x} mask {:#x} size {} proj {} pos {} nrm {} matrix {} indexed {}",
                               identity.words[0], pnMtxMask, layout.size, layout.projectionOffset,
                               layout.positionOffset, layout.normalOffset, layout.matrixIndex, layout.indexed));
  return {};
}

// Stand-in until frame interpolation exists: with no pictures to replay, no
// frame is replayed, so nothing is reserved for them.
bool frame_interpolation_replay_safe() { return false; }

// Stand-in until frame interpolation exists: no interpolation records exist
// to extend.
void extend_interpolation_draw(uint16_t mask) {
  stand_in::record("gx::extend_interpolation_draw", fmt::format("{:#x}", mask));
}

}  // namespace easel::gx
