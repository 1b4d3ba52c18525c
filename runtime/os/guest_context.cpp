/*
 * Works on saved register sets in guest memory and on the guest register file that the translated
 * code runs with. Clearing and making current come in a host form that takes an address and a
 * guest form that reads it from r3 and calls the host form; the func_ slots only forward to the
 * guest forms. An unreadable address is logged and survived everywhere but in OS__LoadContext,
 * which aborts, since a half-loaded register file cannot be run.
 */
#include "runtime/os/guest_context.h"

#include <cstdio>
#include <cstdlib>

#include "runtime/cpu/cpu_context.h"
#include "runtime/cpu/dispatch.h"
#include "runtime/cpu/memory.h"
#include "runtime/os/guest_os_layout.h"
#include "runtime/os/interrupts.h"

namespace {
using namespace GuestOs;

CpuContext* OrPersistent(CpuContext* ctx) { return ctx != nullptr ? ctx : GetPersistentCpuContext(); }

[[noreturn]] void AbortWith(const char* line) {
  std::fputs(line, stderr);
  std::fflush(stderr);
  std::abort();
}
}  // namespace

namespace OsHleInternal {
void ClearContext(uint32_t context) {
  if (context == 0) return;
  try {
    Memory::Write16(context + Context::kMode, 0);
    Memory::Write16(context + Context::kState, 0);
    // Drops the ownership too, or SetCurrentContext would later mark the cleared context as having
    // the FPU available.
    if (Memory::Read32(kFpuContext) == context) Memory::Write32(kFpuContext, 0);
  } catch (const Memory::AccessViolation& violation) {
    Memory::LogMemoryError("os", "OS__ClearContext_801a2098", violation);
  }
}

void SetCurrentContext(uint32_t context) {
  try {
    // With no context there is no record to update; only the two words are zeroed, and the FPU
    // owner stays.
    if (context == 0) {
      Memory::Write32(kCurrentContextPhysical, 0);
      Memory::Write32(kCurrentContext, 0);
      return;
    }
    // The physical form drops the top two address bits: 0x80345678 is stored as 0x00345678.
    Memory::Write32(kCurrentContextPhysical, context & 0x3FFFFFFFu);
    Memory::Write32(kCurrentContext, context);
    uint32_t srr1 = Memory::Read32(context + Context::kSrr1);
    // Only the owner gets the FPU-available bit; for another context it is taken away, even if its
    // saved SRR1 had it set.
    if (context == Memory::Read32(kFpuContext)) {
      srr1 |= Context::kSrr1FloatingPointAvailable;
    } else {
      srr1 &= ~Context::kSrr1FloatingPointAvailable;
    }
    Memory::Write32(context + Context::kSrr1, srr1);
    uint16_t state = Memory::Read16(context + Context::kState);
    if (OsHleInternal::g_interrupts_enabled.load()) {
      state |= Context::kStateInterruptsEnabled;
    } else {
      // The complement is computed as an int, so it is cast back to 16 bits before the mask.
      state &= static_cast<uint16_t>(~Context::kStateInterruptsEnabled);
    }
    Memory::Write16(context + Context::kState, state);
  } catch (const Memory::AccessViolation& violation) {
    Memory::LogMemoryError("os", "OS__SetCurrentContext_801a1e70", violation);
  }
}
}  // namespace OsHleInternal

void OS__ClearContext(CpuContext* ctx) { OsHleInternal::ClearContext(OrPersistent(ctx)->gpr[3]); }
void OS__SetCurrentContext(CpuContext* ctx) { OsHleInternal::SetCurrentContext(OrPersistent(ctx)->gpr[3]); }

void OS__LoadContext(CpuContext* ctx) {
  ctx = OrPersistent(ctx);
  // Kept in a local because the register loop below overwrites r3.
  const uint32_t context = ctx->gpr[3];
  std::fprintf(stderr, "[os] OS__LoadContext_801a1f58 called: ctx=0x%x\n", context);
  std::fflush(stderr);
  if (context == 0) AbortWith("[os] OS__LoadContext: FATAL - null context address!\n");
  uint32_t target = 0;
  try {
    // Read before any register is changed, so a null target aborts with the caller's register file
    // still whole.
    target = Memory::Read32(context + Context::kSrr0);
    if (target == 0) AbortWith("[os] OS__LoadContext: FATAL - SRR0 (jump target) is NULL!\n");
    for (uint32_t n = 0; n < 32; ++n) ctx->gpr[n] = Memory::Read32(context + Context::kGpr + 4 * n);
    ctx->cr = Memory::Read32(context + Context::kCr);
    ctx->lr = Memory::Read32(context + Context::kLr);
    ctx->ctr = Memory::Read32(context + Context::kCtr);
    ctx->xer = Memory::Read32(context + Context::kXer);
    // GQR0 is forced to 0 and not taken from the saved context; the loop starts at 1 for that
    // reason.
    ctx->gqr[0] = 0;
    for (uint32_t n = 1; n < 8; ++n) ctx->gqr[n] = Memory::Read32(context + Context::kGqr + 4 * n);
    const uint16_t state = Memory::Read16(context + Context::kState);
    // The mirror bit is dropped from the saved context as it is loaded, and the halfword is
    // written only when the bit was set.
    if ((state & Context::kStateInterruptsEnabled) != 0) {
      Memory::Write16(context + Context::kState, static_cast<uint16_t>(state & ~Context::kStateInterruptsEnabled));
    }
    ctx->srr0 = target;
    // Both pc and srr0 get the target, so the register file agrees with the jump that follows.
    ctx->pc = target;
    ctx->srr1 = Memory::Read32(context + Context::kSrr1);
  } catch (const Memory::AccessViolation& violation) {
    Memory::LogMemoryError("os", "OS__LoadContext", violation);
    std::fflush(stderr);
    std::abort();
  }
  std::fprintf(stderr, "[os] OS__LoadContext: jumping to target=0x%x SP=0x%x\n", target, ctx->gpr[1]);
  std::fflush(stderr);
  // The guest goes on inside this call. Coming back from it has no caller to return to, hence the
  // abort.
  InvokeIndirectJump(target, ctx);
  AbortWith("[os] OS__LoadContext: WARNING - target returned, this is unexpected!\n");
}

void OS__GetCurrentThread_hle(CpuContext* ctx) {
  ctx = OrPersistent(ctx);
  try {
    ctx->gpr[3] = Memory::Read32(kCurrentThread);
  } catch (const Memory::AccessViolation& violation) {
    Memory::LogMemoryError("os", "OS__GetCurrentThread_801a98b0", violation);
    // An unreadable word gives the guest 0, no current thread, and not a stale r3.
    ctx->gpr[3] = 0;
  }
}

extern "C" void func_8010549C(CpuContext* ctx) { OS__ClearContext(ctx); }
extern "C" void func_801052D4(CpuContext* ctx) { OS__SetCurrentContext(ctx); }
extern "C" void func_801053BC(CpuContext* ctx) { OS__LoadContext(ctx); }
