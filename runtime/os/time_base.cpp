/*
 * Answers the game's two clock queries by reading a 64-bit tick count and splitting it over r3 and
 * r4. Both go through ReadTimeBase, except that system time takes the virtual clock when
 * deterministic timing is on, and then adds a bias from guest memory. Only the system-time path
 * touches guest memory, so only it has a fault to handle.
 */
#include "runtime/os/time_base.h"

#include "runtime/cpu/cpu_context.h"
#include "runtime/cpu/det_clock.h"
#include "runtime/cpu/memory.h"
#include "runtime/cpu/ppc_helpers/ppc_timebase.h"
#include "runtime/os/guest_os_layout.h"
#include "runtime/os/interrupts.h"
#include "runtime/os/replacement_support.h"

namespace {
void SetResult(CpuContext* ctx, uint64_t value) {
  // High word first: 0x0000000123456789 gives r3 = 1 and r4 = 0x23456789.
  ctx->gpr[3] = static_cast<uint32_t>(value >> 32);
  ctx->gpr[4] = static_cast<uint32_t>(value);
}
}  // namespace

namespace OsHleInternal {
// If the low word wraps after high was read as 1, the second high read gives 2 and the loop runs
// again. Without it the answer would be 1:00000000, about 106 seconds behind at 40.5 MHz.
uint64_t ReadTimeBase() {
  uint32_t high = 0;
  uint32_t low = 0;
  do {
    high = PPC_Mftbu();
    low = static_cast<uint32_t>(PPC_Mftb());
  } while (high != PPC_Mftbu());
  return (static_cast<uint64_t>(high) << 32) | low;
}

uint64_t ReadSystemTime() {
  const uint64_t timeBase = DetClock::detail::g_enabled ? DetClock::Now() : ReadTimeBase();
  return timeBase + Memory::Read64(GuestOs::kSystemTimeBias);
}
}  // namespace OsHleInternal

void OS__GetTime_HLE(CpuContext* ctx) { SetResult(OsHleInternal::OrPersistent(ctx), OsHleInternal::ReadTimeBase()); }

// The result goes into the register file the caller passed, which is the one
// it reads r4 from.
void OS____GetSystemTime(CpuContext* ctx) {
  ctx = OsHleInternal::OrPersistent(ctx);
  const uint32_t level = OsHleInternal::DisableInterrupts();
  uint64_t now = 0;
  try {
    // The fault is caught inside this function so that control still reaches RestoreInterrupts.
    now = OsHleInternal::ReadSystemTime();
  } catch (const Memory::AccessViolation& violation) {
    Memory::LogMemoryError("os", "OS____GetSystemTime_801aad7c", violation);
    const uint32_t high = PPC_Mftbu();
    now = (static_cast<uint64_t>(high) << 32) | static_cast<uint32_t>(PPC_Mftb());
  }
  OsHleInternal::RestoreInterrupts(level);
  SetResult(ctx, now);
}

extern "C" void func_801088F8(CpuContext* ctx) { OS__GetTime_HLE(ctx); }
extern "C" void func_80108918(CpuContext* ctx) { OS____GetSystemTime(ctx); }
