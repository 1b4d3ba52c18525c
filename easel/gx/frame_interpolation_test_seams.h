// What tests and the fuzz target replace in frame interpolation: where the
// uniform copies are reserved, where the matrices and viewport are read,
// which worker pool fills copies; and a reset to the state at start.
#pragma once

#include "easel/math.h"
#include "easel/webgpu/gpu.h"

#include <array>
#include <cstdint>

namespace easel::gx {
class InterpolationWorkerPool;
}

namespace easel::gx::test_seams {

// Uniform copies are reserved from this host arena at 256-byte aligned
// offsets (ranges count from base) instead of the staging stream; a full
// arena reserves nothing. Null restores the staging stream.
void use_interpolation_uniform_arena(uint8_t* base, uint64_t capacity);
// Bytes of the arena reserved so far.
uint64_t interpolation_uniform_arena_used();

// What recording reads of the GX state: the ten position and normal
// matrices, the logical viewport and the current matrix index.
struct InterpolationTransformSource {
  std::array<Mat3x4<float>, 10> position{};
  std::array<Mat3x4<float>, 10> normal{};
  webgpu::Viewport viewport{0.0f, 0.0f, 640.0f, 480.0f, 0.0f, 1.0f};
  uint32_t currentIndex = 0;
};
// Null restores the GX state.
void use_interpolation_transform_source(const InterpolationTransformSource* source);

// The pool finalize hands large frames to; null restores the process's.
void use_interpolation_worker_pool(InterpolationWorkerPool* pool);
// Finalize calls whose copies went to a pool.
uint64_t interpolation_pool_fills();

// Back to the state at start: rate 0, no frames, no blocks, counters 0,
// seams restored.
void reset_frame_interpolation();

}  // namespace easel::gx::test_seams
