// Per-frame counters of the renderer, written by the threads named below
// without locking; front ends read them (a frame's fields may come from
// different moments).
#pragma once

#include <cstddef>
#include <cstdint>

namespace easel::gfx {

struct Stats {
  uint32_t queuedPipelines = 0;   // pipeline cache
  uint32_t createdPipelines = 0;  // pipeline cache
  // Of the last flushed batch (batch end).
  uint32_t drawCallCount = 0;
  uint32_t mergedDrawCallCount = 0;
  // Stream sizes of the last flush (staging), uniforms with the guard.
  uint32_t lastVertSize = 0;
  uint32_t lastUniformSize = 0;
  uint32_t lastIndexSize = 0;
  uint32_t lastStorageSize = 0;
  uint32_t reserved = 0;
  // Of the last sealed frame (frame worker; 0 when a frame is sealed).
  uint32_t lastPresentationCount = 0;
  uint32_t lastInterpolatedCount = 0;
};
static_assert(sizeof(Stats) == 44 && offsetof(Stats, drawCallCount) == 8 && offsetof(Stats, lastVertSize) == 16 &&
              offsetof(Stats, lastPresentationCount) == 36);

// Its address is constant for the life of the process.
extern Stats g_stats;

}  // namespace easel::gfx

// The renderer's statistics record (g_stats).
extern "C" const easel::gfx::Stats* easel_get_stats(void);
