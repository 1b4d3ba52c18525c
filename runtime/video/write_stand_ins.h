// Stand-ins used by guest-write tracking and the TLUT shadows:
// - InvalidateEfbCopyDestinationsForRange: stand-in until the EFB copy
//   replacements with their copy-destination tracking land;
// - QlnDumpFrame: stand-in until the draw dump lands.
// Each keeps a count and the last arguments instead of StandInLog lines:
// every guest write reaches the first, so a log line per call would cost
// more than the write tracking it stands beside.
#pragma once

#include <atomic>
#include <cstdint>

// Drops the EFB copy destinations overlapping [address, address + length).
// Counts the call and keeps its arguments in g_invalidateCopiesStandIn.
void InvalidateEfbCopyDestinationsForRange(uint32_t address, uint32_t length);

struct InvalidateCopiesStandIn {
  std::atomic<uint64_t> calls{0};
  std::atomic<uint32_t> lastAddress{0};
  std::atomic<uint32_t> lastLength{0};
};
extern InvalidateCopiesStandIn g_invalidateCopiesStandIn;

// Whether the draw-dump window is open this frame. Answers
// g_qlnDumpFrameStandIn (false unless a test opens it).
bool QlnDumpFrame();
extern std::atomic<bool> g_qlnDumpFrameStandIn;
