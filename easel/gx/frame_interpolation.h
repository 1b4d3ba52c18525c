// What the frame recorder, the GX draw recorder, the uniform builder, the
// frame worker and the C interface call of frame interpolation.
#pragma once

#include "easel/easel.h"
#include "easel/gfx/types.h"
#include "easel/math.h"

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

// Where the transforms sit in a draw's finished uniform block.
struct InterpolatedUniformLayout {
  const uint8_t* data = nullptr;  // the block, in the mapped uniform stream
  uint64_t size = 0;
  uint64_t projectionOffset = 0;  // the Mat4x4 projection
  uint64_t positionOffset = 0;    // the Mat3x4 position matrices
  uint64_t normalOffset = 0;      // the Mat3x4 normal matrices
  // Draws without per-vertex matrix indices: the array element holding the
  // current position and normal matrix.
  uint64_t matrixIndex = 0;
  // The shader picks position matrices by per-vertex index: element i holds
  // matrix slot i.
  uint8_t indexed = 0;
};

// Uniform blocks of the interpolated pictures 0-2 of one draw; size 0 where
// there is none.
using InterpolationSlotRanges = std::array<gfx::Range, 3>;

// Records one draw of the current frame: its identity (mixed with the
// logical viewport), projection and the matrices named by pnMtxMask (bits
// 0-9, skinned draws) or the current ones; a draw the previous frame makes
// matchable also gets one reserved copy of its uniform block per
// interpolated picture while the frame is replay-safe. Only while
// interpolation is on. Never fails.
InterpolationSlotRanges record_interpolation_draw(const FrameInterpolationDrawIdentity& identity,
                                                  const Mat4x4<float>& projection, uint16_t pnMtxMask,
                                                  const InterpolatedUniformLayout& layout);

// Starts a new frame (not a resumed batch): fixes its number of
// interpolated pictures, makes the last finalized frame the one to match
// against (none after a rate change) and makes the frame replay-safe.
void begin_frame_interpolation();
// At the frame end, before the uniform stream is unmapped: matches the
// frame's draws with the previous frame's, fills the reserved copies with
// interpolated transforms and makes this frame the previous one.
void finalize_frame_interpolation();
// A batch ended without ending the frame: its reserved copies are gone.
void drop_pending_frame_interpolation_uniforms();
// Submitted work can no longer be replayed (a split batch, an EFB flush):
// the frame's pictures repeat the real one and its copies are dropped.
void mark_frame_interpolation_replay_unsafe();
// Whether the frame being recorded may be replayed with interpolated
// transforms; draw admission then reserves uniform blocks for its pictures.
bool frame_interpolation_replay_safe();
// Adds the matrix slots of mask (bits 0-9) that the last recorded draw does
// not carry yet; used when a skinned draw merges into it.
void extend_interpolation_draw(uint16_t mask);

// 120, 180 and 240 turn interpolation on (1, 2 or 3 interpolated pictures
// per frame from the next frame on); anything else turns it off. Resets the
// adaptive count to that cap and clears the pacing window and counters;
// returns the count.
uint32_t set_frame_interpolation_fps(uint32_t fps);
// Once per presented frame: whether the game kept its retrace budget. A late
// frame drops its interpolated pictures; every 60 frames the count drops
// one step when 75 % or more were late and comes back one step when 25 % or
// fewer were. Returns the count in force.
uint32_t report_producer_paced(bool paced);
void get_frame_interpolation_diagnostics(EaselFrameInterpolationDiagnostics& out);
// Interpolated pictures the frame being sealed carries (0: none).
uint32_t interpolated_frame_count();
// Whether the last finalize produced interpolated pictures.
bool has_interpolated_frame();

}  // namespace easel::gx
