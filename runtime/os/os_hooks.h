// What the guest OS services ask of the layers above them (see
// runtime/cpu/hooks.h for how such tables are filled). The video bridge,
// audio, disc and Wii libraries sit above this one, so the OS services reach
// them only through these members.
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
  // Runs every retrace due by now, at most 8, on the given register file
  // (the wake of the retrace wait queue among the guest's retrace work);
  // true when one ran. Null: no retrace runs.
  bool (*VI_HLE_PollRetrace)(CpuContext* ctx) = nullptr;
  // With deterministic timing: the time-base tick of the next retrace, all
  // ones while the retrace clock has not started. Null: all ones (none known).
  uint64_t (*VI_HLE_DetNextRetraceTicks)() = nullptr;
  // Returns once the next retrace is due, sleeping 1 ms at most. Null: the
  // caller waits 1 ms on the host clock instead, so an idle loop never spins.
  void (*VI_HLE_WaitForNextRetracePoll)() = nullptr;
  // True while a retrace step runs; wake-ups made by it do not reschedule.
  // Null: false.
  bool (*VI_HLE_IsAdvancingRetrace)() = nullptr;
  // Runs up to `budget` due retraces on a scratch register file, only with
  // guest interrupts on and deterministic timing off. Null: none run.
  void (*VI_HLE_ProcessRetracesDeferred)(int budget) = nullptr;
  // One audio tick, which may run the guest's audio callbacks on the given
  // register file. Null: no audio is mixed.
  void (*Audio_HLE_Poll)(CpuContext* ctx) = nullptr;
  // With deterministic timing: the time-base tick at which the next audio
  // block completes, all ones when none is running. Null: all ones.
  uint64_t (*Audio_HLE_DetNextEventTicks)() = nullptr;
  // One real-time audio tick that mixes and delivers the blocks due by now,
  // its guest callbacks on a scratch register file, only with guest
  // interrupts on and deterministic timing off. The re-enable pump, the
  // frame-wait callback and the video interface's frame pacing all reach it
  // here. Null: no audio is mixed.
  void (*Audio_HLE_PollDeferred)() = nullptr;
  // Stops the audio mix worker thread and waits for it, before a guest
  // reset takes guest memory away. Null: there is no worker to stop.
  void (*AxDspHle_ShutdownMixWorker)() = nullptr;
  // The completion pumps that end every alarm pass, in this order: deferred
  // network-request completions, queued disc callbacks, then queued NAND
  // callbacks (up to max(count, 64)). Each runs its guest callbacks on the
  // given register file and answers whether it delivered any. Null: false
  // (nothing was pending).
  bool (*Network_HLE_ProcessCompletions)(CpuContext* ctx) = nullptr;
  bool (*DvdProcessPendingCallbacks)(CpuContext* ctx) = nullptr;
  bool (*NandProcessPendingCallbacks)(CpuContext* ctx, int count) = nullptr;
};

extern constinit OsHooks g_osHooks;

namespace OsHleInternal {
constexpr uint64_t kNoEventTicks = ~uint64_t{0};

// The calls through the table, each doing what its member says for null.
inline void NotifyGuestRamDmaWrite(uint32_t address, uint32_t length) {
  if (g_osHooks.GxNotifyGuestRamDmaWrite != nullptr) g_osHooks.GxNotifyGuestRamDmaWrite(address, length);
}
inline void ForceRetrace(CpuContext* ctx) {
  if (g_osHooks.VI_HLE_ForceRetrace != nullptr) g_osHooks.VI_HLE_ForceRetrace(ctx);
}
inline bool PollRetrace(CpuContext* ctx) {
  return g_osHooks.VI_HLE_PollRetrace != nullptr && g_osHooks.VI_HLE_PollRetrace(ctx);
}
inline uint64_t DetNextRetraceTicks() {
  return g_osHooks.VI_HLE_DetNextRetraceTicks != nullptr ? g_osHooks.VI_HLE_DetNextRetraceTicks() : kNoEventTicks;
}
void WaitForNextRetracePoll();
inline bool IsAdvancingRetrace() {
  return g_osHooks.VI_HLE_IsAdvancingRetrace != nullptr && g_osHooks.VI_HLE_IsAdvancingRetrace();
}
inline void ProcessRetracesDeferred(int budget) {
  if (g_osHooks.VI_HLE_ProcessRetracesDeferred != nullptr) g_osHooks.VI_HLE_ProcessRetracesDeferred(budget);
}
inline void PollAudio(CpuContext* ctx) {
  if (g_osHooks.Audio_HLE_Poll != nullptr) g_osHooks.Audio_HLE_Poll(ctx);
}
inline uint64_t AudioDetNextEventTicks() {
  return g_osHooks.Audio_HLE_DetNextEventTicks != nullptr ? g_osHooks.Audio_HLE_DetNextEventTicks() : kNoEventTicks;
}
inline void PollAudioDeferred() {
  if (g_osHooks.Audio_HLE_PollDeferred != nullptr) g_osHooks.Audio_HLE_PollDeferred();
}
inline void ShutdownAudioMixWorker() {
  if (g_osHooks.AxDspHle_ShutdownMixWorker != nullptr) g_osHooks.AxDspHle_ShutdownMixWorker();
}
inline bool ProcessNetworkCompletions(CpuContext* ctx) {
  return g_osHooks.Network_HLE_ProcessCompletions != nullptr && g_osHooks.Network_HLE_ProcessCompletions(ctx);
}
inline bool ProcessDvdCallbacks(CpuContext* ctx) {
  return g_osHooks.DvdProcessPendingCallbacks != nullptr && g_osHooks.DvdProcessPendingCallbacks(ctx);
}
inline bool ProcessNandCallbacks(CpuContext* ctx, int count) {
  return g_osHooks.NandProcessPendingCallbacks != nullptr && g_osHooks.NandProcessPendingCallbacks(ctx, count);
}
}  // namespace OsHleInternal
