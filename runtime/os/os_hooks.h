// What the guest OS services ask of the layers above them (see
// runtime/cpu/hooks.h for how such tables are filled). The video bridge,
// audio, disc and Wii libraries sit above this one, so the OS services reach
// them only through these members. Later members join as their owners land:
// the other retrace calls (poll, deferred pass, next-retrace time, the retrace
// wait), the audio polls, and the disc, NAND and network completion pumps.
#pragma once

#include <cstdint>

#include "runtime/cpu/hooks.h"

struct CpuContext;

struct OsHooks {
  // Tells the GX bridge that guest memory [address, address + length) was
  // written outside the emulated CPU (a cache operation, a DMA, a disc or
  // card transfer), so shadows of texture and palette data there are
  // refreshed. Null: nobody keeps such shadows and nothing is told.
  void (*GxNotifyGuestRamDmaWrite)(uint32_t address, uint32_t length) = nullptr;
  // Runs exactly one vertical retrace now on the given register file,
  // starting the retrace clock when it is not running. Null: no retrace runs.
  void (*VI_HLE_ForceRetrace)(CpuContext* ctx) = nullptr;
};

extern constinit OsHooks g_osHooks;

namespace OsHleInternal {
// The calls through the table, doing nothing where a member is null.
inline void NotifyGuestRamDmaWrite(uint32_t address, uint32_t length) {
  if (g_osHooks.GxNotifyGuestRamDmaWrite != nullptr) g_osHooks.GxNotifyGuestRamDmaWrite(address, length);
}
inline void ForceRetrace(CpuContext* ctx) {
  if (g_osHooks.VI_HLE_ForceRetrace != nullptr) g_osHooks.VI_HLE_ForceRetrace(ctx);
}
}  // namespace OsHleInternal
