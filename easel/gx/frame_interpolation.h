// What the frame recorder calls of frame interpolation.
#pragma once

namespace easel::gx {

// Starts recording interpolation data for a new frame.
void begin_frame_interpolation();
// Completes the frame's interpolation data at the frame end.
void finalize_frame_interpolation();
// Discards per-picture uniforms pushed into a batch flushed without a frame end.
void drop_pending_frame_interpolation_uniforms();
// The frame's interpolated pictures must not be re-rendered from its passes.
void mark_frame_interpolation_replay_unsafe();

}  // namespace easel::gx
