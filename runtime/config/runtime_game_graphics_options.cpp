/*
 * Holds one process-wide bit mask, 0 until first set, behind a store and a load.
 */
#include "runtime/config/runtime_game_graphics_options.h"

#include <atomic>

namespace RuntimeGameGraphicsOptions {
namespace {
// Relaxed order suffices because no other data is published through the mask.
std::atomic<uint32_t> g_disabledPostProcessingPaths{0};
}  // namespace

void SetDisabledPostProcessingPaths(uint32_t mask) {
  g_disabledPostProcessingPaths.store(mask, std::memory_order_relaxed);
}

uint32_t DisabledPostProcessingPaths() { return g_disabledPostProcessingPaths.load(std::memory_order_relaxed); }

}  // namespace RuntimeGameGraphicsOptions
