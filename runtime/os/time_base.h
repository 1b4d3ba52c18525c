// The guest's time base and system time. The time base is the 40.5 MHz tick
// count from process start (or the deterministic virtual clock); system time
// adds the SDK's bias word at 0x800030D8, which the game alone may set.
#pragma once

#include <cstdint>

struct CpuContext;

namespace OsHleInternal {
// The raw time base, high:low, the high word read again until it matches,
// so a carry between the two reads is never seen half done.
uint64_t ReadTimeBase();
// The time base plus the bias, wrapping at 64 bits. With deterministic
// timing the time base is the virtual clock as it stands (not advanced).
// An unmapped bias word throws Memory::AccessViolation.
uint64_t ReadSystemTime();
}  // namespace OsHleInternal

// Replacement of OSGetTime: r3:r4 = the raw time base (no bias).
void OS__GetTime_HLE(CpuContext* ctx);
// Replacement of __OSGetSystemTime: r3:r4 = system time, read with guest
// interrupts off. An unmapped bias word is logged and the raw time base
// answered instead.
void OS____GetSystemTime(CpuContext* ctx);

// Host slots at the guest addresses of the two.
extern "C" void func_801088F8(CpuContext* ctx);
extern "C" void func_80108918(CpuContext* ctx);
