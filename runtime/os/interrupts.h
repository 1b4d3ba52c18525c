// The guest's interrupt-enable state. No hardware raises interrupts here:
// what the game sees is a host flag standing for the processor's external-
// interrupt enable bit, mirrored into the state word of the current guest
// context, and turned off and on through the SDK's three calls.
#pragma once

#include <atomic>
#include <cstdint>

struct CpuContext;

namespace OsHleInternal {
// True at process start; the game's interrupt set-up turns it off.
extern std::atomic<bool> g_interrupts_enabled;

// The host forms of the three calls: each returns the previous state (0 or
// 1) and keeps the current context's mirror bit in step.
uint32_t DisableInterrupts();
uint32_t EnableInterrupts();
// Any non-zero level means enabled. Turning the state from off to on runs the
// re-enable pump.
uint32_t RestoreInterrupts(uint32_t level);
}  // namespace OsHleInternal

bool OS_HLE_InterruptsEnabled();

// Replacements of OSDisableInterrupts, OSEnableInterrupts and
// OSRestoreInterrupts (level in r3): previous state in r3. A null register
// file means the persistent one.
void OS__DisableInterrupts(CpuContext* ctx);
void OS__EnableInterrupts(CpuContext* ctx);
void OS__RestoreInterrupts(CpuContext* ctx);

// The re-enable pump: where work that a console's interrupt handlers would
// have done while interrupts were off gets its turn (deferred_pumps.h has
// what it runs and when).
void DeliverPendingInterruptsOnEnable();

// Host slots at the guest addresses of the three calls.
extern "C" void func_80105BD4(CpuContext* ctx);
extern "C" void func_80105BE8(CpuContext* ctx);
extern "C" void func_80105BFC(CpuContext* ctx);
