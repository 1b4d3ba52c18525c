// Frame interpolation's state shared by its units (recording, matching and
// filling, rate): the per-frame transform records, their key maps, the
// pending uniform copies and the rate's adaptive slot count. Not for other
// callers; tests read it and replace its inputs through
// frame_interpolation_test_seams.h.
//
// The records, maps and pending list are touched under the renderer's GPU
// mutex only (recording on the game thread, finalize on whichever thread
// seals the frame; a frame begins only after the previous one was sealed).
// Values that the settings, the pacing report or the diagnostics read or
// write from other threads are relaxed atomics.
#pragma once

#include "easel/gx/frame_interpolation.h"
#include "easel/math.h"

#include <absl/container/flat_hash_map.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

namespace easel::gx {

inline constexpr uint64_t kNoPreparedPair = ~uint64_t{0};
inline constexpr size_t kMatrixSlots = 10;
inline constexpr uint16_t kMatrixSlotMask = (1u << kMatrixSlots) - 1;
inline constexpr size_t kIndexedMatricesPoolLimit = 4096;

struct FrameTransformSnapshot {
  // Matrix slots of a skinned draw; only those named in the owner's mask
  // are valid (a block reused from the pool keeps stale data elsewhere).
  struct IndexedMatrices {
    std::array<Mat3x4<float>, kMatrixSlots> position;
    std::array<Mat3x4<float>, kMatrixSlots> normal;
    // XXH3-64 of the position matrix seeded with XXH3-64 of the normal one.
    std::array<uint64_t, kMatrixSlots> hash;
  };

  Mat4x4<float> projection;
  uint64_t viewportHash = 0;
  // Draws without per-vertex matrices: the current matrix; zero otherwise.
  Mat3x4<float> position;
  Mat3x4<float> normal;
  uint16_t indexedMask = 0;
  std::unique_ptr<IndexedMatrices> indexedMatrices;
};

using IndexedMatrices = FrameTransformSnapshot::IndexedMatrices;

struct FrameTransformEntry {
  // Words 0 and 1 mixed with the viewport hash, 2 and 3 as received.
  std::array<uint64_t, 4> identity{};
  FrameTransformSnapshot snapshot;
  // 2 x position - the previous frame's, written when the draw was matched.
  Mat3x4<float> predictedPosition;
  uint8_t hasPrediction = 0;
};

struct PendingUniformInterpolation {
  uint64_t entryIndex = 0;
  const uint8_t* source = nullptr;  // the real block
  uint8_t* destination = nullptr;   // the reserved copy of one slot
  uint64_t size = 0;
  uint64_t projectionOffset = 0;
  uint64_t positionOffset = 0;
  uint64_t normalOffset = 0;
  uint64_t matrixIndex = 0;
  uint32_t step = 0;   // slot + 1
  uint32_t steps = 0;  // slots + 1
  uint8_t indexed = 0;
};

// Exact or stable key to the indices of the entries carrying it, in
// recording order.
using TransformIndexMap = absl::flat_hash_map<uint64_t, std::vector<uint64_t>>;

struct FrameInterpolationState {
  std::vector<FrameTransformEntry> currentFrameTransforms;
  std::vector<FrameTransformEntry> previousFrameTransforms;
  TransformIndexMap currentTransformIndices;
  TransformIndexMap previousTransformIndices;
  TransformIndexMap currentStableTransformIndices;
  TransformIndexMap previousStableTransformIndices;
  std::vector<std::unique_ptr<IndexedMatrices>> indexedMatricesPool;
  std::vector<PendingUniformInterpolation> pendingUniformInterpolations;
  uint32_t previousInterpolationFps = 0;
  bool previousFrameHasIndexedMatrices = false;
  // Read by the draw admission and the seal, possibly on other threads.
  std::atomic<uint8_t> frameInterpolationReplaySafe{1};
  std::atomic<uint8_t> hasInterpolatedFrame{0};
  std::atomic<uint32_t> activeInterpolationSamples{0};
  uint32_t perspectiveCandidates = 0;
  uint32_t perspectiveMatchable = 0;
  uint32_t matchCount = 0;
};

FrameInterpolationState& frame_interpolation_state();

// Returns the blocks of a list to the pool and empties it.
void recycle_transform_entries(std::vector<FrameTransformEntry>& list);

// The stable key of a mixed identity.
uint64_t stable_transform_key(const std::array<uint64_t, 4>& identity);

// Rate side (frame_interpolation_rate.cpp).
// Slots in force: min(cap, adaptive count), 0 when off.
uint32_t interpolation_slots_in_force();
// Clears the late-drop flag and says whether it was set.
bool take_late_interpolation_drop();
struct FinalizedFrameCounts {
  uint32_t candidates = 0;
  uint32_t matchable = 0;
  uint32_t matches = 0;
  bool eligible = false;
  bool replaySafe = true;
};
// The diagnostics of a finalized frame and the cumulative counters.
void record_finalized_frame(const FinalizedFrameCounts& counts);
void count_late_interpolation_drop();
// Counters, window and per-frame diagnostics back to 0 (tests).
void reset_interpolation_diagnostics();

}  // namespace easel::gx
