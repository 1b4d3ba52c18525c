// Guest call dispatch: running the guest function registered at an address
// known only at run time, and the register guards every dispatch path shares.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include <immintrin.h>

#include "runtime/cpu/cpu_context.h"
#include "runtime/cpu/recomp_mod.h"
#include "runtime/cpu/registry.h"

// Saves the guest registers of f14..f31 named by a mask and writes them back
// when it ends, bit for bit, so both halves of a paired single survive. A
// mask that is one run of bits (the usual case) is copied as one block. The
// empty mask, by far the most common, costs one test on each side.
class PpcNonvolatileFprGuard {
 public:
  PpcNonvolatileFprGuard(CpuContext* ctx, uint32_t fprMask)
      : context(ctx), mask(fprMask & kNonvolatileFprMask), firstIndex(0), runLength(0) {
    if (context != nullptr && mask != 0) Save();
  }
  ~PpcNonvolatileFprGuard() {
    if (context != nullptr && mask != 0) Restore();
  }

  PpcNonvolatileFprGuard(const PpcNonvolatileFprGuard&) = delete;
  PpcNonvolatileFprGuard& operator=(const PpcNonvolatileFprGuard&) = delete;

 private:
  void Save();
  void Restore();

  CpuContext* context;
  uint32_t mask;
  uint8_t firstIndex;
  uint8_t runLength;
  uint64_t saved[18];  // slot k holds f(14 + k)
};

// Saves r14..r31 once activated and writes them back when it ends.
class PpcNonvolatileGprGuard {
 public:
  PpcNonvolatileGprGuard() = default;
  void Activate(CpuContext* ctx) {
    std::memcpy(saved, &ctx->gpr[14], sizeof(saved));
    context = ctx;
  }
  ~PpcNonvolatileGprGuard() {
    if (context != nullptr) std::memcpy(&context->gpr[14], saved, sizeof(saved));
  }
  PpcNonvolatileGprGuard(const PpcNonvolatileGprGuard&) = delete;
  PpcNonvolatileGprGuard& operator=(const PpcNonvolatileGprGuard&) = delete;

 private:
  CpuContext* context = nullptr;
  uint32_t saved[18];
};

// Copies a block of guest registers (a multiple of 8 bytes) in 32-byte moves
// and then the rest: the compiler's own expansion of a fixed-size copy stops
// at 16 bytes a move, and these copies sit around every guarded call.
template <size_t kBytes>
[[gnu::always_inline]] inline void CopyRegisterBlock(void* to, const void* from) {
  static_assert(kBytes % 8 == 0);
  auto* out = static_cast<uint8_t*>(to);
  const auto* in = static_cast<const uint8_t*>(from);
  size_t at = 0;
  for (; at + 32 <= kBytes; at += 32) {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + at),
                        _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + at)));
  }
  if constexpr (kBytes % 32 >= 16) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + at), _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + at)));
    at += 16;
  }
  if constexpr (kBytes % 16 == 8) {
    std::memcpy(out + at, in + at, 8);
  }
}

// PpcNonvolatileGprGuard as the inline dispatch paths use it: always active,
// so it needs no test on either side.
class ActiveGprSnapshot {
 public:
  explicit ActiveGprSnapshot(CpuContext* ctx) : context(ctx) { CopyRegisterBlock<sizeof(saved)>(saved, &ctx->gpr[14]); }
  ~ActiveGprSnapshot() { CopyRegisterBlock<sizeof(saved)>(&context->gpr[14], saved); }
  ActiveGprSnapshot(const ActiveGprSnapshot&) = delete;
  ActiveGprSnapshot& operator=(const ActiveGprSnapshot&) = delete;

 private:
  CpuContext* context;
  uint32_t saved[18];
};

// Remembers the execution address and puts it back; sets it only for a non-zero address.
class ExecutionAddressRestore {
 public:
  explicit ExecutionAddressRestore(uint32_t address) : saved(RecompMod::g_currentTranslatedExecutionAddress) {
    if (address != 0) RecompMod::g_currentTranslatedExecutionAddress = address;
  }
  ~ExecutionAddressRestore() { RecompMod::g_currentTranslatedExecutionAddress = saved; }
  ExecutionAddressRestore(const ExecutionAddressRestore&) = delete;
  ExecutionAddressRestore& operator=(const ExecutionAddressRestore&) = delete;

 private:
  uint32_t saved;
};

// Makes ctx current (with its floating-point mode) for the call of entry.
void CallInContextScope(CpuContext* ctx, CpuEntryFn entry);

// EnterGuestTarget for a non-empty FPR mask, out of line.
void EnterFprGuardedTarget(CpuContext* ctx, uint32_t executionAddress, uint32_t fprMask, bool saveGprs,
                           CpuEntryFn entry);

// The common part of every dispatch: records the execution address, guards
// the FPRs of the mask (and r14..r31 when asked), makes ctx current for the
// call when it is not already, and undoes all of it in reverse order, also
// when the entry throws. Registers outside the guards keep what the entry left.
// The usual shapes (no FPR mask, ctx already current) stay inline and cost a
// few instructions around the call; FPR masks and context switches go out of line.
[[gnu::always_inline]] inline void EnterGuestTarget(CpuContext* ctx, uint32_t executionAddress, uint32_t fprMask,
                                                    bool saveGprs, CpuEntryFn entry) {
  if ((fprMask & kNonvolatileFprMask) != 0) [[unlikely]] {
    EnterFprGuardedTarget(ctx, executionAddress, fprMask, saveGprs, entry);
    return;
  }
  ExecutionAddressRestore executionAddressRestore(executionAddress);
  if (!saveGprs) {
    if (ctx == g_currentCpuContext) [[likely]] {
      entry(ctx);
    } else {
      CallInContextScope(ctx, entry);
    }
    return;
  }
  ActiveGprSnapshot gprSnapshot(ctx);
  if (ctx == g_currentCpuContext) [[likely]] {
    entry(ctx);
  } else {
    CallInContextScope(ctx, entry);
  }
}

// Runs the guest function at the address on ctx (null: the persistent register
// file). Ends the process with the missing-target report when the address has
// no callable registration.
void InvokeIndirectCpu(uint32_t guestAddress, CpuContext* ctx);
// The same for a computed jump (bctr); the translated caller returns right
// after it. Its missing-target report names the jump.
void InvokeIndirectJump(uint32_t guestAddress, CpuContext* ctx);

// Calls the record's entry with the guards it asks for; false, doing nothing,
// when the record or its entry is null.
inline bool TryDispatchRawCpuTarget(const RawDispatchRecord* record, CpuContext* ctx) {
  if (record == nullptr || record->entry == nullptr) return false;
  EnterGuestTarget(ctx, record->guestAddress, record->fprMask, record->saveGprs != 0, record->entry);
  return true;
}

[[noreturn]] void ReportMissingCpuTarget(uint32_t guestAddress, CpuContext* ctx);
