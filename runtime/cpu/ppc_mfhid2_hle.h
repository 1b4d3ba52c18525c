// The host replacement of the guest SDK routine PPCMfhid2 (0x800F8C34).
//
// It lives in the core because the generated raw-dispatch table and the
// translated callers name it directly (it takes the CpuContext like translated
// code and is registered as such), and generated code may only reach down.
#pragma once

#include "runtime/cpu/cpu_context.h"

// HID2 value the console's boot code leaves (paired singles enabled).
constexpr uint32_t kDefaultHid2 = 0x10000000u;

// r3 of ctx = HID2 of the thread's current register file; a HID2 of 0 there is
// first set to kDefaultHid2. With no current register file the result is
// kDefaultHid2 and nothing is stored.
void PPCMfhid2_HLE(CpuContext* ctx);
