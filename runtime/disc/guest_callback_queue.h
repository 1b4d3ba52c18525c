// The one queue of guest completions. Replacements that finish at once on the
// host (disc reads, drive queries, memory-card calls, ARAM transfers, GX
// draw-done and token callbacks) queue the guest callback here with its r3
// and r4; the alarm pass and the drive-status polls drain it, and each
// callback then runs as guest code on a private copy of a register file.
#pragma once

#include <cstdint>
#include <vector>

struct CpuContext;

struct PendingDvdCallback {
  uint32_t callback;  // guest address of the function
  int32_t r3;
  uint32_t r4;
  bool operator==(const PendingDvdCallback&) const = default;
};

// Queues one completion; a callback address of 0 queues nothing. Any thread
// may queue. With BRINDLE_TRACE_IO set (read on the first call) the first 400
// calls are traced on standard error.
void QueueDvdCallback(uint32_t callback, int32_t r3, uint32_t r4);
// The name under which the other subsystems reach the same queue.
void QueueGuestCallback(uint32_t callback, uint32_t first, uint32_t second);

// Runs every queued callback, callbacks queued meanwhile included, each on a
// fresh copy of `ctx` (the persistent register file when null). True when the
// queue was not empty on entry; false when it was, or when this thread is
// already inside a drain. An address without a registered function is
// dropped silently. An exception from a callback leaves the drain with the
// register file, the floating-point mode and the re-entry guard restored; the
// records behind it stay queued.
bool DvdProcessPendingCallbacks(CpuContext* ctx);

// For tests: what is queued, oldest first, and emptying it (with the trace
// flag read again on the next queueing).
std::vector<PendingDvdCallback> PendingDvdCallbacksForTesting();
void ResetGuestCallbackQueueForTesting();
