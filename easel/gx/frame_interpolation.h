// What the frame recorder and the GX draw recorder call of frame interpolation.
#pragma once

#include <array>
#include <cstdint>

namespace easel::gx {

// Who a recorded draw is for frame interpolation, built by the draw recorder
// for every draw recorded while interpolation is on; all zero otherwise.
struct FrameInterpolationDrawIdentity {
  // 0: the whole draw, its matrix usage and vertex data included;
  // 1: its pipeline configuration, primitive, count and vertex format;
  // 2: its texture bind group; 3: the hash of its per-vertex matrix indices.
  std::array<uint64_t, 4> words{};
  bool operator==(const FrameInterpolationDrawIdentity&) const = default;
};

// Starts recording interpolation data for a new frame.
void begin_frame_interpolation();
// Completes the frame's interpolation data at the frame end.
void finalize_frame_interpolation();
// Discards per-picture uniforms pushed into a batch flushed without a frame end.
void drop_pending_frame_interpolation_uniforms();
// The frame's interpolated pictures must not be re-rendered from its passes.
void mark_frame_interpolation_replay_unsafe();
// Whether the frame being recorded may be replayed with interpolated
// transforms; draw admission then reserves uniform blocks for its pictures.
bool frame_interpolation_replay_safe();
// Adds the position matrices of mask (bits 0-9) that the last recorded
// interpolation draw does not carry yet; used when a draw merges into it.
void extend_interpolation_draw(uint16_t mask);

}  // namespace easel::gx
