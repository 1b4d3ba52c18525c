/*
 * Keeps the guest's interrupt bookkeeping in two places, low guest memory and one host word, with
 * no device behind either. The initial set-up resets both, handler registration works on the guest
 * table alone, unmasking updates both sides, and the two mask calls change the host word alone.
 * Access violations are caught and logged here, so the guest gets a return value instead of an
 * exception. The exported slots at the end only forward to these functions.
 */
#include "runtime/os/interrupt_setup.h"

#include <cinttypes>

#include "runtime/cpu/abi.h"
#include "runtime/cpu/cpu_context.h"
#include "runtime/cpu/memory.h"
#include "runtime/os/guest_fiber_log.h"
#include "runtime/os/guest_os_layout.h"
#include "runtime/os/interrupt_setup_testing.h"
#include "runtime/os/interrupts.h"
#include "runtime/os/replacement_support.h"

namespace OsHleInternal {
std::atomic<uint32_t> g_interrupt_mask{0};
}  // namespace OsHleInternal

namespace {
using namespace GuestOs;
using Fiber::detail::LogOs;

// The log limits: once-flags and call counters for the whole process.
std::atomic<bool> g_interruptInitLogged{false};
std::atomic<bool> g_exceptionInitLogged{false};
std::atomic<uint32_t> g_maskInterruptsCalls{0};
std::atomic<uint32_t> g_setInterruptMaskCalls{0};

constexpr uint32_t kMaskInterruptsLoggedCalls = 5;
constexpr uint32_t kSetInterruptMaskLoggedCalls = 8;
constexpr uint32_t kSetInterruptMaskLogEvery = 1024;

// A zero pointer word is replaced by the default table and written back, so a handler can be
// registered before OS____InterruptInit has run; that call empties the default table again. A
// non-zero pointer is followed as it stands. Faults pass through to the caller's catch.
uint32_t HandlerTable() {
  uint32_t table = Memory::Read32(kInterruptHandlerTablePointer);
  if (table == 0) {
    table = kInterruptHandlerTable;
    Memory::Write32(kInterruptHandlerTablePointer, table);
  }
  return table;
}
}  // namespace

void OS____InterruptInit(CpuContext* ctx) {
  ctx = OsHleInternal::OrPersistent(ctx);
  if (!g_interruptInitLogged.exchange(true)) {
    const uint32_t* r = ctx->gpr;
    LogOs("OS____InterruptInit_801a661c called: r3=%" PRIu32 " r4=%" PRIu32 " r5=%" PRIu32 " r6=%" PRIu32
          " r7=%" PRIu32 " r8=%" PRIu32,
          r[3], r[4], r[5], r[6], r[7], r[8]);
    LogOs("OSInterruptInit: skipped hardware MMIO setup; marking interrupts initialized");
  }
  // Stored directly because DisableInterrupts would also rewrite the state word of the current
  // guest context.
  OsHleInternal::g_interrupts_enabled.store(false);
  try {
    Memory::Write32(kInterruptHandlerTablePointer, kInterruptHandlerTable);
    for (uint32_t n = 0; n < kInterruptCount; ++n) Memory::Write32(kInterruptHandlerTable + 4 * n, 0);
    Memory::Write32(kPreviousInterruptMask, 0);
    Memory::Write32(kCurrentInterruptMask, 0);
  } catch (const Memory::AccessViolation& violation) {
    Memory::LogMemoryError("os", "OS____InterruptInit_801a661c", violation);
  }
  // Reached after a fault as well: the guest words may then be only partly cleared, but the host
  // mask and r3 still end up 0.
  OsHleInternal::g_interrupt_mask.store(0);
  ctx->gpr[3] = 0;
}

void OS__ExceptionInit(CpuContext* ctx) {
  ctx = OsHleInternal::OrPersistent(ctx);
  if (!g_exceptionInitLogged.exchange(true)) {
    const uint32_t* r = ctx->gpr;
    LogOs("OS__ExceptionInit_801a00e0 called: r3=%" PRIu32 " r4=%" PRIu32 " r5=%" PRIu32 " r6=%" PRIu32
          " r7=%" PRIu32 " r8=%" PRIu32 " r9=%" PRIu32,
          r[3], r[4], r[5], r[6], r[7], r[8], r[9]);
    LogOs("OSExceptionInit: skipped exception vector setup");
  }
  ctx->gpr[3] = 0;
}

// With the table at 0x80003040, interrupt 5 uses the word at 0x80003054. The table pointer is
// looked up, and filled in if zero, even when the number is out of range. If the read faults the
// result is 0; if only the write faults it is the handler already read.
uint32_t __OSSetInterruptHandler_hle(uint32_t interrupt, uint32_t handler) {
  uint32_t old = 0;
  try {
    const uint32_t table = HandlerTable();
    if (interrupt >= kInterruptCount) return 0;
    old = Memory::Read32(table + 4 * interrupt);
    Memory::Write32(table + 4 * interrupt, handler);
  } catch (const Memory::AccessViolation& violation) {
    Memory::LogMemoryError("os", "__OSSetInterruptHandler_801a65f8", violation);
  }
  return old;
}

uint32_t __OSUnmaskInterrupts_hle(uint32_t mask) {
  // The saved level goes back at the end, after a caught fault too, so a caller that already had
  // interrupts off keeps them off. Going back to on runs the re-enable pump.
  const uint32_t level = OsHleInternal::DisableInterrupts();
  uint32_t previous = 0;
  try {
    const uint32_t before = Memory::Read32(kPreviousInterruptMask);
    const uint32_t current = Memory::Read32(kCurrentInterruptMask);
    const uint32_t after = before & ~mask;
    Memory::Write32(kPreviousInterruptMask, after);
    OsHleInternal::g_interrupt_mask.store(after);
    previous = before;
    // Only requested bits present in either word are passed on: mask 0x30 with 0x10 in the
    // previous word and 0 in the current one gives 0x10.
    if (const uint32_t changed = mask & (before | current); changed != 0) SetInterruptMask(changed, current | after);
  } catch (const Memory::AccessViolation& violation) {
    Memory::LogMemoryError("os", "__OSUnmaskInterrupts_801a69bc", violation);
    previous = 0;
  }
  OsHleInternal::RestoreInterrupts(level);
  return previous;
}

uint32_t OS____MaskInterrupts(uint32_t mask, uint32_t unmask) {
  if (g_maskInterruptsCalls.fetch_add(1) < kMaskInterruptsLoggedCalls) {
    LogOs("OS____MaskInterrupts_801a693c called: mask=0x%" PRIx32 " unmask=0x%" PRIx32
          " (stubbed to prevent MMIO verification loop)",
          mask, unmask);
  }
  // Here `unmask` is only tested against zero and its bits are not applied; note that non-zero
  // clears, while a non-zero `enable` in SetInterruptMask sets. From 0xF0 with mask 0x30, unmask 1
  // leaves 0xC0 and returns 0xF0.
  return unmask != 0 ? OsHleInternal::g_interrupt_mask.fetch_and(~mask) : OsHleInternal::g_interrupt_mask.fetch_or(mask);
}

uint32_t SetInterruptMask(uint32_t mask, uint32_t enable) {
  const uint32_t earlier = g_setInterruptMaskCalls.fetch_add(1);
  if (enable != 0) {
    OsHleInternal::g_interrupt_mask.fetch_or(mask);
  } else {
    OsHleInternal::g_interrupt_mask.fetch_and(~mask);
  }
  // Logs calls 1 to 8, then calls 1025, 2049 and so on, since `earlier` counts from 0.
  if (earlier < kSetInterruptMaskLoggedCalls || earlier % kSetInterruptMaskLogEvery == 0) {
    LogOs("SetInterruptMask_801a66e0 called: mask=0x%" PRIx32 " enable=%" PRIu32 " (forcing return 0 to break loop)",
          mask, enable);
  }
  return 0;
}

void ResetInterruptSetupForTesting() {
  g_interruptInitLogged.store(false);
  g_exceptionInitLogged.store(false);
  g_maskInterruptsCalls.store(0);
  g_setInterruptMaskCalls.store(0);
  OsHleInternal::g_interrupt_mask.store(0);
}

extern "C" void func_80105c50(CpuContext* ctx) { OS____InterruptInit(ctx); }
extern "C" void func_80103B28(CpuContext* ctx) { OS__ExceptionInit(ctx); }
// This function and the next take plain integers, so a thunk stands between them and the register
// file; the two set-up calls above take the context directly.
extern "C" void func_80105CC4(CpuContext* ctx) { AbiRawCpuThunk<&SetInterruptMask>::Invoke(ctx); }
extern "C" void func_80105F9C(CpuContext* ctx) { AbiRawCpuThunk<&OS____MaskInterrupts>::Invoke(ctx); }
