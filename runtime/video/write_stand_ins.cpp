#include "runtime/video/write_stand_ins.h"

InvalidateCopiesStandIn g_invalidateCopiesStandIn;
std::atomic<bool> g_qlnDumpFrameStandIn{false};

// Stand-in until the EFB copy replacements land.
void InvalidateEfbCopyDestinationsForRange(uint32_t address, uint32_t length) {
  g_invalidateCopiesStandIn.calls.fetch_add(1, std::memory_order_relaxed);
  g_invalidateCopiesStandIn.lastAddress.store(address, std::memory_order_relaxed);
  g_invalidateCopiesStandIn.lastLength.store(length, std::memory_order_relaxed);
}

// Stand-in until the draw dump lands.
bool QlnDumpFrame() { return g_qlnDumpFrameStandIn.load(std::memory_order_relaxed); }
