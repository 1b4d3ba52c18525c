/*
 * Runs the guest function registered at a run-time address, or ends the process with a report when
 * nothing callable is there. Both entry points try the raw record first, once the lookup is
 * published, and otherwise ask the registry for the winning function. Either way control reaches
 * EnterGuestTarget, which comes back here to EnterFprGuardedTarget when registers from f14..f31
 * need saving, and to CallInContextScope when ctx is not the current file.
 */
#include "runtime/cpu/dispatch.h"

#include <bit>
#include <cstring>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "runtime/cpu/fatal.h"
#include "runtime/cpu/hex_text.h"
#include "runtime/cpu/process_exit.h"

namespace {

// ctx is dereferenced without a test; InvokeIndirectJump has already replaced a null one.
[[noreturn]] void ReportMissingJumpTarget(uint32_t guestAddress, CpuContext* ctx) {
  std::fprintf(stderr,
               "[runtime] InvokeIndirectJump: target 0x%x is not a registered function.\n"
               "This is likely a switch statement jump table that the translator\n"
               "failed to recognize. The function containing this bctr needs\n"
               "proper switch pattern recognition.\n",
               guestAddress);
  std::fprintf(stderr,
               "[runtime] Indirect jump context: pc=0x%x lr=0x%x ctr=0x%x r1=0x%x r3=0x%x r29=0x%x r30=0x%x "
               "r31=0x%x\n",
               ctx->pc, ctx->lr, ctx->ctr, ctx->gpr[1], ctx->gpr[3], ctx->gpr[29], ctx->gpr[30], ctx->gpr[31]);
  DumpHostStackTraceForRuntimeHelper();
  std::fflush(stderr);

  const std::string details = "The game stopped because an indirect jump targeted guest address 0x" +
                              LowerHex(guestAddress) +
                              ", but that address is not a registered translated function.\n\n"
                              "The translator may have missed a switch/jump-table target.";
  RuntimeCrash::WriteCrashArtifacts("missing_jump_target", details, &guestAddress);
  SetRuntimeExitCode(1);
  ShowRuntimeFatalPopup("Missing indirect jump target", details);
  MarkFatalErrorReported();
  ProcessExit::Exit(1);
}

// The raw path, taken only once the registry is published (before that the
// memos must stay untouched): true when it ran the target.
inline bool DispatchPublishedRaw(uint32_t guestAddress, CpuContext* ctx) {
  // The && order matters: the memos behind FindRawByAddressPtr are reached only after the flag has
  // been read as true. A null record or entry also gives false, which sends the caller on to
  // EnterResolvedTarget.
  return TranslatedFunctionRegistry::lookupPublished_.load(std::memory_order_acquire) &&
         TryDispatchRawCpuTarget(FindRawByAddressPtr(guestAddress), ctx);
}

// The winner's path: only for addresses that neither raw list holds (and for
// every call before publication), so it stays out of line.
[[gnu::noinline]] void EnterResolvedTarget(uint32_t guestAddress, CpuContext* ctx, bool jump) {
  const TranslatedFunctionInfo* winner = FindByAddressPtr(guestAddress);
  if (winner == nullptr || winner->cpuEntry == nullptr) {
    // Both reports are noreturn, so winner and its entry are non-null after this block.
    if (jump) ReportMissingJumpTarget(guestAddress, ctx);
    ReportMissingCpuTarget(guestAddress, ctx);
  }
  EnterGuestTarget(ctx, winner->guestAddress, winner->fprMask & kNonvolatileFprMask,
                   winner->kind == static_cast<uint8_t>(TranslatedFunctionKind::kNative), winner->cpuEntry);
}

}  // namespace

void PpcNonvolatileFprGuard::Save() {
  // Isolates the lowest set bit. The mask must not be 0, which the constructor checks before
  // calling.
  const uint32_t lowest = mask & (~mask + 1u);
  const uint32_t carried = mask + lowest;  // one run of ones carries into a single bit (or out of bit 31)
  // f14..f17 is mask 0x3C000; adding 0x4000 gives 0x40000, a single bit, so four slots are copied
  // from index 0. f29..f31 is 0xE0000000, which carries out to 0 and passes too. f14 with f16 is
  // 0x14000, which gives 0x18000, two bits, and takes the loop.
  if ((carried & (carried - 1u)) == 0) {
    const int first = std::countr_zero(mask);
    firstIndex = static_cast<uint8_t>(first - 14);
    runLength = static_cast<uint8_t>(std::popcount(mask));
    std::memcpy(&saved[firstIndex], &context->fpr[first], runLength * sizeof(uint64_t));
    return;
  }
  // runLength keeps its 0 from the constructor on this path, which is how Restore knows to walk
  // the bits as well.
  for (uint32_t bits = mask; bits != 0; bits &= bits - 1u) {
    const int n = std::countr_zero(bits);
    saved[n - 14] = context->fpr[n];
  }
}

void PpcNonvolatileFprGuard::Restore() {
  if (runLength != 0) {
    std::memcpy(&context->fpr[14 + firstIndex], &saved[firstIndex], runLength * sizeof(uint64_t));
    return;
  }
  for (uint32_t bits = mask; bits != 0; bits &= bits - 1u) {
    const int n = std::countr_zero(bits);
    context->fpr[n] = saved[n - 14];
  }
}

// The scope ends when entry returns or throws, bringing back the previous file and its
// floating-point mode.
void CallInContextScope(CpuContext* ctx, CpuEntryFn entry) {
  CpuContextScope scope(ctx);
  entry(ctx);
}

void EnterFprGuardedTarget(CpuContext* ctx, uint32_t executionAddress, uint32_t fprMask, bool saveGprs,
                           CpuEntryFn entry) {
  ExecutionAddressRestore executionAddressRestore(executionAddress);
  PpcNonvolatileFprGuard fprGuard(ctx, fprMask);
  // Declared outside the if so that it lives until entry has finished; if never activated, its
  // destructor writes nothing back.
  PpcNonvolatileGprGuard gprGuard;
  if (saveGprs) gprGuard.Activate(ctx);
  if (ctx == g_currentCpuContext) {
    entry(ctx);
  } else {
    CallInContextScope(ctx, entry);
  }
}

void ReportMissingCpuTarget(uint32_t guestAddress, CpuContext* ctx) {
  RuntimeCrash::FatalMissingGuestTarget(guestAddress, ctx);
}

void InvokeIndirectCpu(uint32_t guestAddress, CpuContext* ctx) {
  if (ctx == nullptr) [[unlikely]] ctx = GetPersistentCpuContext();
  // Address 0 ends here, before any lookup, because the report does not return.
  if (guestAddress == 0) [[unlikely]] ReportMissingCpuTarget(0, ctx);
  if (DispatchPublishedRaw(guestAddress, ctx)) [[likely]] return;
  EnterResolvedTarget(guestAddress, ctx, false);
}

void InvokeIndirectJump(uint32_t guestAddress, CpuContext* ctx) {
  if (ctx == nullptr) [[unlikely]] ctx = GetPersistentCpuContext();
  if (DispatchPublishedRaw(guestAddress, ctx)) [[likely]] return;
  // The flag changes only which report a missing target gets; the call itself is made the same
  // way.
  EnterResolvedTarget(guestAddress, ctx, true);
}
