#include "runtime/cpu/dispatch.h"

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "runtime/cpu/fatal.h"

namespace {

std::string Hex(uint32_t value) {
  char buffer[9];
  auto result = std::to_chars(buffer, buffer + sizeof(buffer), value, 16);
  return std::string(buffer, result.ptr);
}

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
                              Hex(guestAddress) +
                              ", but that address is not a registered translated function.\n\n"
                              "The translator may have missed a switch/jump-table target.";
  RuntimeCrash::WriteCrashArtifacts("missing_jump_target", details, &guestAddress);
  SetRuntimeExitCode(1);
  ShowRuntimeFatalPopup("Missing indirect jump target", details);
  MarkFatalErrorReported();
  std::exit(1);
}

// The raw path, taken only once the registry is published (before that the
// memos must stay untouched): true when it ran the target.
inline bool DispatchPublishedRaw(uint32_t guestAddress, CpuContext* ctx) {
  return TranslatedFunctionRegistry::lookupPublished_.load(std::memory_order_acquire) &&
         TryDispatchRawCpuTarget(FindRawByAddressPtr(guestAddress), ctx);
}

inline void EnterWinner(const TranslatedFunctionInfo& winner, CpuContext* ctx) {
  EnterGuestTarget(ctx, winner.guestAddress, winner.fprMask & kNonvolatileFprMask,
                   winner.kind == static_cast<uint8_t>(TranslatedFunctionKind::kNative), winner.cpuEntry);
}

}  // namespace

void ReportMissingCpuTarget(uint32_t guestAddress, CpuContext* ctx) {
  RuntimeCrash::FatalMissingGuestTarget(guestAddress, ctx);
}

void InvokeIndirectCpu(uint32_t guestAddress, CpuContext* ctx) {
  if (ctx == nullptr) ctx = GetPersistentCpuContext();
  if (guestAddress == 0) ReportMissingCpuTarget(0, ctx);
  if (DispatchPublishedRaw(guestAddress, ctx)) return;
  const TranslatedFunctionInfo* winner = FindByAddressPtr(guestAddress);
  if (winner == nullptr || winner->cpuEntry == nullptr) ReportMissingCpuTarget(guestAddress, ctx);
  EnterWinner(*winner, ctx);
}

void InvokeIndirectJump(uint32_t guestAddress, CpuContext* ctx) {
  if (ctx == nullptr) ctx = GetPersistentCpuContext();
  if (DispatchPublishedRaw(guestAddress, ctx)) return;
  const TranslatedFunctionInfo* winner = FindByAddressPtr(guestAddress);
  if (winner == nullptr || winner->cpuEntry == nullptr) ReportMissingJumpTarget(guestAddress, ctx);
  EnterWinner(*winner, ctx);
}
