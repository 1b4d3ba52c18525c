/*
 * Collects guest completions in one first-in, first-out queue and runs them later, on whichever
 * thread drains it. Queueing traces the call and then appends under the mutex; the drain takes one
 * record at a time, gives up the mutex and runs the callback on a copied register file. The queue
 * and the trace counter are shared by all threads, while the re-entry guard belongs to each
 * thread.
 */
#include "runtime/disc/guest_callback_queue.h"

#include <cstdio>
#include <cstdlib>
#include <deque>
#include <mutex>

#include "runtime/cpu/cpu_context.h"
#include "runtime/cpu/dispatch.h"
#include "runtime/cpu/registry.h"

namespace {

constexpr uint64_t kTracedCalls = 400;

// Never destroyed: a producer may still queue while static destructors run.
struct QueueState {
  std::mutex mutex;  // g_pendingDvdCallbackMutex; never held while a callback runs
  std::deque<PendingDvdCallback> pending;  // g_pendingDvdCallbacks
  bool traceKnown = false;
  bool traceEnabled = false;
  uint64_t traceCalls = 0;
};
QueueState& State() {
  static QueueState* const state = new QueueState;
  return *state;
}

void Trace(uint32_t callback, int32_t r3, uint32_t r4) {
  QueueState& state = State();
  uint64_t before;
  {
    std::lock_guard<std::mutex> lock(state.mutex);
    if (!state.traceKnown) {
      state.traceEnabled = std::getenv("BRINDLE_TRACE_IO") != nullptr;
      state.traceKnown = true;
    }
    if (!state.traceEnabled) return;
    // Numbered under the lock, so concurrent calls get distinct numbers: 0 to 399 are printed, 400
    // and later are only counted.
    before = state.traceCalls++;
  }
  if (before >= kTracedCalls) return;
  std::fprintf(stderr, "[dvd] [io] queue cb 0x%08X (r3=0x%08X r4=0x%08X)\n", callback, static_cast<uint32_t>(r3), r4);
  std::fflush(stderr);
}

// The drain's re-entry guard; reset on every way out.
thread_local int depth = 0;
// A plain 1 is enough instead of a count, because the drain creates the guard only when the depth
// is 0.
struct DepthGuard {
  DepthGuard() { depth = 1; }
  ~DepthGuard() { depth = 0; }
  DepthGuard(const DepthGuard&) = delete;
  DepthGuard& operator=(const DepthGuard&) = delete;
};

void RunOne(const PendingDvdCallback& record, CpuContext* ctx) {
  if (FindByAddressPtr(record.callback) == nullptr) return;
  // Each callback starts from the caller's registers, not from what the previous callback left in
  // its own copy.
  CpuContext copy = ctx != nullptr ? *ctx : *GetPersistentCpuContext();
  copy.gpr[3] = static_cast<uint32_t>(record.r3);
  copy.gpr[4] = record.r4;
  CpuContextScope scope(&copy);
  InvokeIndirectCpu(record.callback, &copy);
}

}  // namespace

void QueueDvdCallback(uint32_t callback, int32_t r3, uint32_t r4) {
  // Traced before the zero check, so a call without a callback still shows up and uses one of the
  // traced numbers. It must also come before the lock below: Trace takes the same non-recursive
  // mutex.
  Trace(callback, r3, r4);
  if (callback == 0) return;
  QueueState& state = State();
  std::lock_guard<std::mutex> lock(state.mutex);
  state.pending.push_back({callback, r3, r4});
}

void QueueGuestCallback(uint32_t callback, uint32_t first, uint32_t second) {
  // The cast keeps the bits and RunOne casts back: 0xFFFFFFFF is stored as -1 and reaches r3 as
  // 0xFFFFFFFF.
  QueueDvdCallback(callback, static_cast<int32_t>(first), second);
}

bool DvdProcessPendingCallbacks(CpuContext* ctx) {
  if (depth != 0) return false;
  DepthGuard guard;
  QueueState& state = State();
  std::unique_lock<std::mutex> lock(state.mutex);
  if (state.pending.empty()) return false;
  do {
    // Taken by value, since the pop destroys the element. Popping before the call also means that
    // a callback which throws is not run again by the next drain.
    const PendingDvdCallback record = state.pending.front();
    state.pending.pop_front();
    // A callback may queue another completion, which locks this mutex; holding it here would
    // deadlock.
    lock.unlock();
    RunOne(record, ctx);
    lock.lock();
  } while (!state.pending.empty());
  return true;
}

std::vector<PendingDvdCallback> PendingDvdCallbacksForTesting() {
  QueueState& state = State();
  std::lock_guard<std::mutex> lock(state.mutex);
  return {state.pending.begin(), state.pending.end()};
}

void ResetGuestCallbackQueueForTesting() {
  QueueState& state = State();
  std::lock_guard<std::mutex> lock(state.mutex);
  state.pending.clear();
  state.traceKnown = false;
  state.traceEnabled = false;
  state.traceCalls = 0;
}
