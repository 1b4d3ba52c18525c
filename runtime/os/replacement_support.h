// Small helpers the thread replacements share.
#pragma once

#include <algorithm>
#include <cstdint>

#include "runtime/cpu/cpu_context.h"
#include "runtime/cpu/memory.h"
#include "runtime/os/guest_os_layout.h"

namespace OsHleInternal {
// A replacement's register file: null means the persistent one.
inline CpuContext* OrPersistent(CpuContext* ctx) { return ctx != nullptr ? ctx : GetPersistentCpuContext(); }

inline int32_t ReadS32(uint32_t address) { return static_cast<int32_t>(Memory::Read32(address)); }

// The run queue a priority selects. Guest data may hold one outside 0..31,
// which must not index past the 32 queues.
inline uint32_t RunQueueIndex(int32_t priority) {
  return static_cast<uint32_t>(std::clamp(priority, 0, static_cast<int32_t>(GuestOs::kRunQueueCount) - 1));
}
}  // namespace OsHleInternal
