// The SDK's interrupt set-up and masks. No hardware register is touched and
// no exception vector installed: the replacements keep the game's interrupt
// globals in low memory plausible (the handler table and its pointer, the
// two mask words) and record mask bits in a host word that nothing else
// reads. Their diagnostic lines are limited per process.
//
// Main thread only (the counters are atomic all the same).
#pragma once

#include <atomic>
#include <cstdint>

struct CpuContext;

namespace OsHleInternal {
// The mask bits the mask replacements recorded; 0 at process start.
extern std::atomic<uint32_t> g_interrupt_mask;
}  // namespace OsHleInternal

// __OSInterruptInit (r3..r8 only logged, the first time): interrupts off
// (the context's mirror bit untouched), the handler table at 0x80003040
// emptied and pointed to, both mask words and the host mask 0; r3 = 0.
void OS____InterruptInit(CpuContext* ctx);
// OSExceptionInit (r3..r9 only logged, the first time): r3 = 0.
void OS__ExceptionInit(CpuContext* ctx);
// __OSSetInterruptHandler: stores the handler for an interrupt below 32 and
// returns the one it replaces (0 for a larger number, nothing stored).
uint32_t __OSSetInterruptHandler_hle(uint32_t interrupt, uint32_t handler);
// __OSUnmaskInterrupts: clears the mask's bits in the previous-mask word and
// returns that word as it was; SetInterruptMask follows when any of the bits
// were set in either mask word.
uint32_t __OSUnmaskInterrupts_hle(uint32_t mask);
// __OSMaskInterrupts: sets (or, with `unmask`, clears) the bits in the host
// mask only; returns the host mask before.
uint32_t OS____MaskInterrupts(uint32_t mask, uint32_t unmask);
// SetInterruptMask: sets (`enable` non-zero) or clears the bits in the host
// mask and returns 0, so a caller that repeats it until no bit remains stops.
uint32_t SetInterruptMask(uint32_t mask, uint32_t enable);

// Host slots at the guest addresses of the set-up calls.
extern "C" void func_80105c50(CpuContext* ctx);
extern "C" void func_80103B28(CpuContext* ctx);
extern "C" void func_80105CC4(CpuContext* ctx);
extern "C" void func_80105F9C(CpuContext* ctx);
