// Stand-ins until frame interpolation exists: no interpolated pictures.
#include "easel/gx/frame_interpolation.h"

#include "easel/stand_in.h"

namespace easel::gx {

void begin_frame_interpolation() { stand_in::record("gx::begin_frame_interpolation"); }
void finalize_frame_interpolation() { stand_in::record("gx::finalize_frame_interpolation"); }
void drop_pending_frame_interpolation_uniforms() {
  stand_in::record("gx::drop_pending_frame_interpolation_uniforms");
}
void mark_frame_interpolation_replay_unsafe() { stand_in::record("gx::mark_frame_interpolation_replay_unsafe"); }

}  // namespace easel::gx
