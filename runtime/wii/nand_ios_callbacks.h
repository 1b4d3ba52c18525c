// The queue through which every asynchronous NAND and IOS completion reaches
// the guest: replacements that finish at once on the host queue the title's
// callback with its result, and the guest alarm pass delivers the queued
// callbacks on the guest thread, oldest first.
#pragma once

#include <cstdint>
#include <vector>

struct CpuContext;

// One queued completion: the callback runs with r3 = result, r4 = userData.
struct PendingNandCallback {
  uint32_t callback;  // guest address; 0 is never queued
  int32_t result;
  uint32_t userData;
  bool operator==(const PendingNandCallback&) const = default;
};

// Appends one completion; a callback address of 0 queues nothing. Any thread
// may call it; it never blocks beyond the queue's mutex.
void NandQueueIosCallback(uint32_t callback, int32_t result, uint32_t userData);

// Delivers queued callbacks on the calling (guest) thread, at most
// max(budget, 64) of them, callbacks queued meanwhile included. Each runs on
// a private copy of `ctx` (the persistent register file itself when null)
// with r3 and r4 set; the caller's register file and floating-point mode are
// as they were afterwards. True when at least one entry was taken off the
// queue. False at once for a budget below 1 and on a nested call from inside
// a callback. An address with no callable registration is logged and
// dropped; an exception from a callback leaves the entries behind it queued.
bool NandProcessPendingCallbacks(CpuContext* ctx, int budget);

// For tests: what is queued, oldest first, and emptying it.
std::vector<PendingNandCallback> PendingNandCallbacksForTesting();
void ResetNandCallbackQueueForTesting();
