// Per-address call templates that translated code uses for direct calls:
//
// - InvokeDirectCpu<A>: a call to a guest function the runtime replaces with
//   host code. Bound at run time to the registry's winner at A, resolved once
//   per process after publication.
// - DispatchKnownTranslatedCpuTargetStatic<A>: a call to a translated function
//   that saves non-volatile FPRs. Bound when the program is built through
//   KnownTranslatedCpuTarget<A>; never consults the registry.
#pragma once

#include <atomic>
#include <bit>
#include <cstdint>

#include "runtime/cpu/cpu_context.h"
#include "runtime/cpu/dispatch.h"
#include "runtime/cpu/recomp_mod.h"
#include "runtime/cpu/registry.h"

namespace invoke_direct_detail {
// cachedValue of an instance that resolved to "no registration".
constexpr uintptr_t kResolvedMissing = 1;

// The part of ResolveDirectCpuTargetInfoCached below that runs until the
// instance has its answer: kept out of line so that call sites carry only the
// load and the comparison.
[[gnu::noinline]] inline const TranslatedFunctionInfo* ResolveDirectCpuTarget(uint32_t address,
                                                                              std::atomic<uintptr_t>& cachedValue) {
  const bool published = TranslatedFunctionRegistry::lookupPublished_.load(std::memory_order_acquire);
  const TranslatedFunctionInfo* winner = FindByAddressPtr(address);
  if (published) {
    cachedValue.store(winner != nullptr ? reinterpret_cast<uintptr_t>(winner) : kResolvedMissing,
                      std::memory_order_release);
    TranslatedFunctionRegistry::NoteKeptAnswer(&cachedValue);
  }
  return winner;
}

}  // namespace invoke_direct_detail

// The winning registration at A, or null. After publication the answer is kept
// in the instance's static for the rest of the process (the registry never
// changes again); before it, every call asks the registry anew.
template <uint32_t A>
[[gnu::always_inline]] inline const TranslatedFunctionInfo* ResolveDirectCpuTargetInfoCached() {
  // Every thread that stores here stores the same value (the registry is
  // frozen by then), so relaxed ordering against other writers is enough; the
  // acquire/release pair publishes the record's contents with the pointer.
  static std::atomic<uintptr_t> cachedValue{0};
  const uintptr_t cached = cachedValue.load(std::memory_order_acquire);
  // A record pointer is never 0 or 1, so one comparison finds the usual case.
  if (cached > invoke_direct_detail::kResolvedMissing) [[likely]] {
    return reinterpret_cast<const TranslatedFunctionInfo*>(cached);
  }
  if (cached == invoke_direct_detail::kResolvedMissing) return nullptr;
  return invoke_direct_detail::ResolveDirectCpuTarget(A, cachedValue);
}

// Direct call of the guest function at A as the registry binds it; ctx null
// means the persistent register file. Native winners get r14..r31 preserved.
//
// Expanded at each call site: out of line, the call into the instance and its
// frame cost about as much as the rest of the resolved path. Not in sanitizer
// builds: there GCC 12 may branch on the flags of the add that forms a
// thread-local address, which the linker then rewrites into a lea that sets
// none, so a null check of a thread-local object in the caller can fire
// falsely (a test's reference to a memo slot did, once the instance was inlined).
#if defined(FERROWICK_SANITIZED)
#define FERROWICK_DIRECT_CALL_INLINE inline
#else
#define FERROWICK_DIRECT_CALL_INLINE [[gnu::always_inline]] inline
#endif
template <uint32_t A>
FERROWICK_DIRECT_CALL_INLINE void InvokeDirectCpu(CpuContext* ctx) {
  if (ctx == nullptr) [[unlikely]] ctx = GetPersistentCpuContext();
  const TranslatedFunctionInfo* winner = ResolveDirectCpuTargetInfoCached<A>();
  if (winner == nullptr || winner->cpuEntry == nullptr) [[unlikely]] {
    ReportMissingCpuTarget(A, ctx);
  }
  EnterGuestTarget(ctx, winner->guestAddress, winner->fprMask & kNonvolatileFprMask,
                   winner->kind == static_cast<uint8_t>(TranslatedFunctionKind::kNative), winner->cpuEntry);
}

// The build-time binding of a callee with a non-zero FPR mask. Generated code
// specialises it for each such callee:
//   template <> struct KnownTranslatedCpuTarget<0x8014C8C8>
//       : KnownTranslatedCpuTargetBinding<func_8014C8C8, 0xC0000000u> {};
template <uint32_t A>
struct KnownTranslatedCpuTarget;

template <CpuEntryFn F, uint32_t Mask>
struct KnownTranslatedCpuTargetBinding {
  static_assert(Mask != 0 && (Mask & ~kNonvolatileFprMask) == 0,
                "a wrapped callee names some of f14..f31; zero-mask callees are called directly");
  static constexpr CpuEntryFn function = F;
  static constexpr uint32_t fprMask = Mask;
};

namespace invoke_direct_detail {

// The guard of PpcNonvolatileFprGuard with the mask's shape worked out at
// compile time: one block copy for a run of bits, single copies otherwise.
template <uint32_t Mask>
class ConstantMaskFprSnapshot {
  static constexpr uint32_t kLowest = Mask & (~Mask + 1u);
  static constexpr uint32_t kCarried = Mask + kLowest;
  static constexpr bool kContiguous = (kCarried & (kCarried - 1u)) == 0;
  static constexpr int kFirst = std::countr_zero(Mask);
  static constexpr int kCount = std::popcount(Mask);

 public:
  explicit ConstantMaskFprSnapshot(CpuContext* ctx) : context(ctx) {
    if constexpr (kContiguous) {
      CopyRegisterBlock<sizeof(saved)>(saved, &context->fpr[kFirst]);
    } else {
      int k = 0;
      for (int n = 14; n < 32; ++n) {
        if ((Mask >> n) & 1u) saved[k++] = context->fpr[n];
      }
    }
  }
  ~ConstantMaskFprSnapshot() {
    if constexpr (kContiguous) {
      CopyRegisterBlock<sizeof(saved)>(&context->fpr[kFirst], saved);
    } else {
      int k = 0;
      for (int n = 14; n < 32; ++n) {
        if ((Mask >> n) & 1u) context->fpr[n] = saved[k++];
      }
    }
  }
  ConstantMaskFprSnapshot(const ConstantMaskFprSnapshot&) = delete;
  ConstantMaskFprSnapshot& operator=(const ConstantMaskFprSnapshot&) = delete;

 private:
  CpuContext* context;
  uint64_t saved[kCount];
};

}  // namespace invoke_direct_detail

// Calls the callee bound to A and hands back the FPRs of its mask as they
// were. When ctx is already current (always so for translated callers) it
// touches no thread-local state; otherwise ctx is made current and the
// execution address set to A for the call.
template <uint32_t A>
inline void DispatchKnownTranslatedCpuTargetStatic(CpuContext* ctx) {
  using Target = KnownTranslatedCpuTarget<A>;
  using Snapshot = invoke_direct_detail::ConstantMaskFprSnapshot<Target::fprMask>;
  if (ctx == g_currentCpuContext) [[likely]] {
    Snapshot snapshot(ctx);
    Target::function(ctx);
    return;
  }
  // Destroyed in reverse: registers, then the execution address, then the scope.
  CpuContextScope scope(ctx);
  RecompMod::ExecutionAddressScope executionAddress(A);
  Snapshot snapshot(ctx);
  Target::function(ctx);
}
