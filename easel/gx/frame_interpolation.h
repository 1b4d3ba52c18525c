// What the frame recorder, the frame worker and the C interface call of
// frame interpolation.
#pragma once

#include "easel/easel.h"

#include <cstdint>

namespace easel::gx {

// Starts recording interpolation data for a new frame; the frame's number
// of extra pictures is fixed here.
void begin_frame_interpolation();
// Completes the frame's interpolation data at the frame end.
void finalize_frame_interpolation();
// Discards per-picture uniforms pushed into a batch flushed without a frame end.
void drop_pending_frame_interpolation_uniforms();
// The frame's interpolated pictures must not be re-rendered from its passes.
void mark_frame_interpolation_replay_unsafe();

// 120, 180 and 240 turn interpolation on (1, 2 or 3 extra pictures per
// frame from the next frame on); anything else turns it off. Returns the
// extra-picture count.
uint32_t set_frame_interpolation_fps(uint32_t fps);
// Feeds the adaptive extra-picture count; returns the count in force.
uint32_t report_producer_paced(bool paced);
void get_frame_interpolation_diagnostics(EaselFrameInterpolationDiagnostics& out);
// Extra pictures the frame being sealed produces (0: not interpolating).
uint32_t interpolated_frame_count();
// Whether the recorded frame may be replayed with interpolated transforms.
bool frame_interpolation_replay_safe();

}  // namespace easel::gx
