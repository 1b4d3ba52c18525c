// Replacements of the SDK's data-cache and locked-cache routines. There are
// no caches to keep: a range operation only tells the GX bridge that guest
// memory there may have changed behind its back, and a locked-cache transfer
// is a plain copy between guest ranges (the locked cache is guest memory at
// 0xE0000000). Arguments come from r3 up; a null register file means the
// persistent one.
#pragma once

#include <cstdint>

struct CpuContext;

// r3 start, r4 length: each announces the 32-byte-aligned cover of the range.
void DCInvalidateRange(CpuContext* ctx);
void DCFlushRange(CpuContext* ctx);
void DCStoreRange(CpuContext* ctx);
void DCFlushRangeNoSync(CpuContext* ctx);
void DCStoreRangeNoSync(CpuContext* ctx);
// The cache switches and instruction-cache operations: nothing to do.
void Cache_Maintenance_Stub(CpuContext* ctx);

// r3 start, r4 length: zeroes the 32-byte-aligned cover and announces it.
void DCZeroRange_HLE(CpuContext* ctx);
// r3 destination, r4 source, r5 block count (its low 7 bits; 0 means 128) of 32 bytes.
void LCLoadBlocks_HLE(CpuContext* ctx);
void LCStoreBlocks_HLE(CpuContext* ctx);
// r3 destination, r4 source, r5 byte count; r3 := the number of 4 KiB transfers.
void LCStoreData_HLE(CpuContext* ctx);
// r3 := 0: nothing is ever queued.
void LCQueueLength_HLE(CpuContext* ctx);
void LCQueueWait_HLE(CpuContext* ctx);

// The one range operation behind every data-cache replacement; `name` names
// it in the line that reports a range outside guest memory.
void DcRangeOp(const char* name, uint32_t start, uint32_t length);
// Moves `length` bytes between guest ranges (overlap allowed); false, with a
// line naming `name`, when either range is not guest memory.
bool CopyGuestRange(uint32_t destination, uint32_t source, uint32_t length, const char* name);

// Host slots at the guest addresses of the bound replacements.
extern "C" void func_80104C50(CpuContext* ctx);
extern "C" void func_80104C80(CpuContext* ctx);
extern "C" void func_80104CB4(CpuContext* ctx);
extern "C" void func_80104CE8(CpuContext* ctx);
extern "C" void func_80104c3c(CpuContext* ctx);
extern "C" void func_80104d18(CpuContext* ctx);
extern "C" void func_80104d50(CpuContext* ctx);
extern "C" void func_80104d60(CpuContext* ctx);
extern "C" void func_80104d74(CpuContext* ctx);
extern "C" void func_80104f94(CpuContext* ctx);
