// Replacements of the SDK routines that manage saved register sets
// (OSContext): clear, make current, load and jump, and the current thread.
// They keep the host side in agreement: the context's interrupt mirror, the
// owner of the floating-point unit and the guest register file. Each takes
// its arguments from r3 up; a null register file means the persistent one.
#pragma once

#include <cstdint>

struct CpuContext;

namespace OsHleInternal {
// The host forms of the clear and make-current calls, for the scheduler and
// the thread services, which must not disturb the caller's r3.
void ClearContext(uint32_t context);
void SetCurrentContext(uint32_t context);
}  // namespace OsHleInternal

// r3 context: zeroes its mode and state; it no longer owns the FPU.
void OS__ClearContext(CpuContext* ctx);
// r3 context (0: none): makes it current, with the FPU-available bit of its
// SRR1 saying whether it owns the FPU and its mirror bit the enable state.
void OS__SetCurrentContext(CpuContext* ctx);
// r3 context: loads the register file from it and continues the guest at its
// SRR0. Never returns: a null context or target, an unreadable context, or a
// target that returns ends the process with abort.
[[noreturn]] void OS__LoadContext(CpuContext* ctx);
// r3 := the current thread.
void OS__GetCurrentThread_hle(CpuContext* ctx);

// Host slots at the guest addresses of the bound replacements.
extern "C" void func_8010549C(CpuContext* ctx);
extern "C" void func_801052D4(CpuContext* ctx);
extern "C" [[noreturn]] void func_801053BC(CpuContext* ctx);
