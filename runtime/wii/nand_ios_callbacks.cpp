#include "runtime/wii/nand_ios_callbacks.h"

#include <deque>
#include <mutex>

#include "runtime/cpu/cpu_context.h"
#include "runtime/cpu/dispatch.h"
#include "runtime/cpu/registry.h"
#include "runtime/wii/nand_file_system.h"

namespace {

// At least this many entries per pass, so one pass clears a burst.
constexpr int kMinimumDeliveries = 64;

// Never destroyed: a network worker may still queue while static destructors run.
struct QueueState {
  std::mutex mutex;  // g_pendingNandCallbackMutex; never held while a callback runs
  std::deque<PendingNandCallback> pending;  // g_pendingNandCallbacks
};
QueueState& State() {
  static QueueState* const state = new QueueState;
  return *state;
}

// g_nandCallbackDrainDepth: non-zero while this thread delivers; reset on
// every way out, exceptions included.
thread_local int g_nandCallbackDrainDepth = 0;
struct DrainDepthGuard {
  DrainDepthGuard() { g_nandCallbackDrainDepth = 1; }
  ~DrainDepthGuard() { g_nandCallbackDrainDepth = 0; }
  DrainDepthGuard(const DrainDepthGuard&) = delete;
  DrainDepthGuard& operator=(const DrainDepthGuard&) = delete;
};

void Deliver(const PendingNandCallback& entry, CpuContext* ctx) {
  // A registration without a callable entry would end the program in the
  // dispatcher; it is as missing as no registration at all.
  const TranslatedFunctionInfo* info = FindByAddressPtr(entry.callback);
  if (info == nullptr || info->cpuEntry == nullptr) {
    LogNandError("InvokeNandCallback", "callback 0x%08X not found in registry", entry.callback);
    return;
  }
  if (ctx == nullptr) {
    CpuContext* persistent = GetPersistentCpuContext();
    persistent->gpr[3] = static_cast<uint32_t>(entry.result);
    persistent->gpr[4] = entry.userData;
    InvokeIndirectCpu(entry.callback, persistent);
    return;
  }
  CpuContext copy = *ctx;
  copy.gpr[3] = static_cast<uint32_t>(entry.result);
  copy.gpr[4] = entry.userData;
  CpuContextScope scope(&copy);
  InvokeIndirectCpu(entry.callback, &copy);
}

}  // namespace

void NandQueueIosCallback(uint32_t callback, int32_t result, uint32_t userData) {
  if (callback == 0) return;
  QueueState& state = State();
  std::lock_guard<std::mutex> lock(state.mutex);
  state.pending.push_back({callback, result, userData});
}

bool NandProcessPendingCallbacks(CpuContext* ctx, int budget) {
  if (budget < 1) return false;
  if (g_nandCallbackDrainDepth != 0) return false;
  DrainDepthGuard guard;
  const int limit = budget > kMinimumDeliveries ? budget : kMinimumDeliveries;
  QueueState& state = State();
  int taken = 0;
  while (true) {
    PendingNandCallback entry;
    {
      std::lock_guard<std::mutex> lock(state.mutex);
      if (state.pending.empty()) return taken > 0;
      entry = state.pending.front();
      state.pending.pop_front();
    }
    if (entry.callback != 0) Deliver(entry, ctx);
    if (++taken >= limit) return true;
  }
}

std::vector<PendingNandCallback> PendingNandCallbacksForTesting() {
  QueueState& state = State();
  std::lock_guard<std::mutex> lock(state.mutex);
  return {state.pending.begin(), state.pending.end()};
}

void ResetNandCallbackQueueForTesting() {
  QueueState& state = State();
  std::lock_guard<std::mutex> lock(state.mutex);
  state.pending.clear();
}
