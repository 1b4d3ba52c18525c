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

// Records one draw of the current frame for interpolation: its projection
// and the matrices named by pnMtxMask (bits 0-9) or the current ones. Never
// fails.
InterpolationSlotRanges record_interpolation_draw(const FrameInterpolationDrawIdentity& identity,
                                                  const Mat4x4<float>& projection, uint16_t pnMtxMask,
                                                  const InterpolatedUniformLayout& layout);

// Starts recording interpolation data for a new frame; the frame's number
// of extra pictures is fixed here.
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

// 120, 180 and 240 turn interpolation on (1, 2 or 3 extra pictures per
// frame from the next frame on); anything else turns it off. Returns the
// extra-picture count.
uint32_t set_frame_interpolation_fps(uint32_t fps);
// Feeds the adaptive extra-picture count; returns the count in force.
uint32_t report_producer_paced(bool paced);
void get_frame_interpolation_diagnostics(EaselFrameInterpolationDiagnostics& out);
// Extra pictures the frame being sealed produces (0: not interpolating).
uint32_t interpolated_frame_count();

}  // namespace easel::gx
