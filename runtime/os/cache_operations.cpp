/*
 * Serves guest cache calls by reading their arguments from the register file and then announcing,
 * copying or zeroing a guest range. The data-cache entries differ only in the name they pass
 * through RangeOp to DcRangeOp, which changes no memory. The locked-cache transfers and
 * DCZeroRange_HLE write guest memory first and announce the range only once that has succeeded. A
 * failed access is logged here and does not reach the caller as an exception.
 */
#include "runtime/os/cache_operations.h"

#include <cstdio>
#include <cstring>

#include "runtime/cpu/cpu_context.h"
#include "runtime/cpu/memory.h"
#include "runtime/os/os_hooks.h"

namespace {
constexpr uint32_t kCacheLine = 32;
// The last multiple of 32 below 4 GiB: an end at or below it can be rounded up to a line and still
// fit in 32 bits.
constexpr uint64_t kLastRangeEnd = 0xFFFFFFE0u;
constexpr uint32_t kLockedCacheBlocks = 128;

CpuContext* OrPersistent(CpuContext* ctx) { return ctx != nullptr ? ctx : GetPersistentCpuContext(); }

void RangeOp(CpuContext* ctx, const char* name) {
  ctx = OrPersistent(ctx);
  DcRangeOp(name, ctx->gpr[3], ctx->gpr[4]);
}

// (blocks mod 128) lines of 32 bytes; a count of 0 mod 128 is the whole locked cache.
uint32_t LockedCacheBytes(uint32_t blocks) {
  const uint32_t count = blocks & (kLockedCacheBlocks - 1);
  // A block count of 130 masks to 2 and gives 64 bytes; 0 and 128 both mask to 0 and give 4096.
  return (count == 0 ? kLockedCacheBlocks : count) * kCacheLine;
}

// Load and store share this body because both take the destination in r3 and the source in r4; the
// direction lies in the addresses passed.
void LockedCacheTransfer(CpuContext* ctx, const char* name) {
  ctx = OrPersistent(ctx);
  const uint32_t destination = ctx->gpr[3];
  const uint32_t bytes = LockedCacheBytes(ctx->gpr[5]);
  if (CopyGuestRange(destination, ctx->gpr[4], bytes, name)) OsHleInternal::NotifyGuestRamDmaWrite(destination, bytes);
}
}  // namespace

void DcRangeOp(const char* name, uint32_t start, uint32_t length) {
  if (length == 0) return;
  const uint64_t end = uint64_t{start} + length;
  // Start 0x80001010 with length 0x20 ends at 0x80001030, so the cover runs from 0x80001000 to
  // 0x80001040 and size becomes 0x40.
  const uint64_t alignedStart = start & ~uint64_t{kCacheLine - 1};
  const uint64_t alignedEnd = (end + kCacheLine - 1) & ~uint64_t{kCacheLine - 1};
  // The end was summed in 64 bits, so a range running past the top of the address space is dropped
  // here, without a line, instead of wrapping to low addresses.
  if (alignedEnd <= alignedStart || end > kLastRangeEnd) return;
  const auto address = static_cast<uint32_t>(alignedStart);
  const auto size = static_cast<uint32_t>(alignedEnd - alignedStart);
  // The whole cover has to be guest memory; a range that is only partly inside is not announced at
  // all.
  if (Memory::Contains(address, size)) {
    OsHleInternal::NotifyGuestRamDmaWrite(address, size);
    return;
  }
  std::fprintf(stderr, "[os] %s: range 0x%x len=0x%x outside guest memory; skipping\n", name, address, size);
  std::fflush(stderr);
}

bool CopyGuestRange(uint32_t destination, uint32_t source, uint32_t length, const char* name) {
  if (length == 0) return true;
  try {
    // Both ranges are resolved before a byte moves, so a bad source leaves the destination
    // untouched.
    uint8_t* to = Memory::GetPointer(destination, length);
    const uint8_t* from = Memory::GetPointer(source, length);
    std::memmove(to, from, length);
    return true;
  } catch (const Memory::AccessViolation& violation) {
    std::fprintf(stderr, "[os] %s: memory access failed @0x%x len=0x%x (%s)\n", name, violation.address, length,
                 violation.reason.c_str());
    std::fflush(stderr);
    return false;
  }
}

void DCInvalidateRange(CpuContext* ctx) { RangeOp(ctx, "DCInvalidateRange_801a1600"); }
void DCFlushRange(CpuContext* ctx) { RangeOp(ctx, "DCFlushRange_801a162c"); }
void DCStoreRange(CpuContext* ctx) { RangeOp(ctx, "DCStoreRange_801a165c"); }
void DCFlushRangeNoSync(CpuContext* ctx) { RangeOp(ctx, "DCFlushRangeNoSync_801a168c"); }
void DCStoreRangeNoSync(CpuContext* ctx) { RangeOp(ctx, "DCStoreRangeNoSync_801a16b8"); }
void Cache_Maintenance_Stub(CpuContext* /*ctx*/) {}

void DCZeroRange_HLE(CpuContext* ctx) {
  ctx = OrPersistent(ctx);
  const uint32_t start = ctx->gpr[3];
  const uint32_t length = ctx->gpr[4];
  if (length == 0) return;
  // Rounding down widens the fill: start 0x80001010 with length 0x20 zeroes 0x40 bytes from
  // 0x80001000, including the neighbours that share the first and last line.
  const uint32_t address = start & ~(kCacheLine - 1);
  // In 64 bits: a length near 4 GiB must fail as too long, not wrap to a short fill.
  const uint64_t size = (uint64_t{length} + (start & (kCacheLine - 1)) + kCacheLine - 1) & ~uint64_t{kCacheLine - 1};
  try {
    std::memset(Memory::GetPointer(address, size), 0, size);
  } catch (const Memory::AccessViolation& violation) {
    std::fprintf(stderr, "[os] DCZeroRange: memory access failed @0x%x len=0x%llx (%s)\n", violation.address,
                 static_cast<unsigned long long>(size), violation.reason.c_str());
    std::fflush(stderr);
    return;
  }
  OsHleInternal::NotifyGuestRamDmaWrite(address, static_cast<uint32_t>(size));
}

void LCLoadBlocks_HLE(CpuContext* ctx) { LockedCacheTransfer(ctx, "LCLoadBlocks"); }
void LCStoreBlocks_HLE(CpuContext* ctx) { LockedCacheTransfer(ctx, "LCStoreBlocks"); }

void LCStoreData_HLE(CpuContext* ctx) {
  ctx = OrPersistent(ctx);
  const uint32_t destination = ctx->gpr[3];
  const uint32_t length = ctx->gpr[5];
  // CopyGuestRange reports success for a zero length without looking at the addresses, so the
  // empty case needs its own test before announcing.
  if (CopyGuestRange(destination, ctx->gpr[4], length, "LCStoreData") && length != 0) {
    OsHleInternal::NotifyGuestRamDmaWrite(destination, length);
  }
  // Rounds up, so 4096 bytes give 1 and 4097 give 2; the 64-bit sum keeps a length near 4 GiB from
  // wrapping.
  ctx->gpr[3] = static_cast<uint32_t>((uint64_t{length} + 4095) / 4096);
}

void LCQueueLength_HLE(CpuContext* ctx) { OrPersistent(ctx)->gpr[3] = 0; }
// Nothing to wait for: each transfer above has finished copying before it returns.
void LCQueueWait_HLE(CpuContext* /*ctx*/) {}

extern "C" void func_80104C50(CpuContext* ctx) { DCInvalidateRange(ctx); }
extern "C" void func_80104C80(CpuContext* ctx) { DCFlushRange(ctx); }
extern "C" void func_80104CB4(CpuContext* ctx) { DCStoreRange(ctx); }
extern "C" void func_80104CE8(CpuContext* ctx) { DCFlushRangeNoSync(ctx); }
extern "C" void func_80104c3c(CpuContext* ctx) { Cache_Maintenance_Stub(ctx); }
extern "C" void func_80104d18(CpuContext* ctx) { Cache_Maintenance_Stub(ctx); }
extern "C" void func_80104d50(CpuContext* ctx) { Cache_Maintenance_Stub(ctx); }
extern "C" void func_80104d60(CpuContext* ctx) { Cache_Maintenance_Stub(ctx); }
extern "C" void func_80104d74(CpuContext* ctx) { Cache_Maintenance_Stub(ctx); }
extern "C" void func_80104f94(CpuContext* ctx) { Cache_Maintenance_Stub(ctx); }
