// Hand-written translation, in the generated form, of the SDK's interrupt
// table access, the external-interrupt entry, reset hooks, the memory unit's
// fault handler and the block-address-translation set-ups.
#include <cstdint>

#include "generated/samples/matrix_os/matrix_os.h"
#include "generated/samples/matrix_os/os_frames.h"
#include "generated/translated.h"

namespace {

using namespace MatrixOs;

constexpr uint32_t kErrorProtection = 15;

// Two fixed BAT layouts, data and instruction side alike: zero the upper word,
// write the lower, then the upper; then return to LR with translation on.
inline void SetBats(CpuContext* ctx, uint32_t upper0, uint32_t lower0, uint32_t upper2, uint32_t lower2) {
  const uint32_t r7 = 0;
  PPC_WriteSpr(536, r7);
  PPC_WriteSpr(537, lower0);
  PPC_WriteSpr(536, upper0);
  PPC_WriteSpr(528, r7);
  PPC_WriteSpr(529, lower0);
  PPC_WriteSpr(528, upper0);
  PPC_WriteSpr(540, r7);
  PPC_WriteSpr(541, lower2);
  PPC_WriteSpr(540, upper2);
  PPC_WriteSpr(532, r7);
  PPC_WriteSpr(533, lower2);
  PPC_WriteSpr(532, upper2);
  const uint32_t msr = PpcMfmsrInline(ctx) | 0x30u;
  ctx->srr1 = msr;
  ctx->srr0 = ctx->lr;
  ctx->gpr[3] = ctx->lr;
  ctx->gpr[4] = lower0;
  ctx->gpr[5] = upper2;
  ctx->gpr[6] = lower2;
  ctx->gpr[7] = r7;
  // rfi: a return.
}

}  // namespace

// __OSGetInterruptHandler: r3 = interrupt number (s16).
// guest-function: name=__OSGetInterruptHandler
extern "C" void func_80105C3C(CpuContext* ctx) {
  const uint32_t index = static_cast<uint32_t>(static_cast<int32_t>(static_cast<int16_t>(ctx->gpr[3])));
  ctx->gpr[0] = index * 4;
  ctx->gpr[3] = Xlat::Load32(Xlat::Load32(kInterruptTablePointer) + index * 4);
}

// ExternalInterruptHandler: saves the interrupted registers into the record at
// r4 and continues in __OSDispatchInterrupt.
// guest-function: name=ExternalInterruptHandler
extern "C" void func_801063F0(CpuContext* ctx) {
  MatrixOsFrames::SaveInterruptedRegisters(ctx);
  InvokeDirectCpu<0x801060AC>(ctx);  // __OSDispatchInterrupt
}

// __OSModuleInit.
// guest-function: name=__OSModuleInit
extern "C" void func_80106440(CpuContext* ctx) {
  Xlat::Store64(0x800030C8u, 0);
  Xlat::Store32(0x800030D0u, 0);
  ctx->gpr[0] = 0;
  ctx->gpr[3] = 0x80000000u;
}

// OnReset: r3 = final; masks the memory interrupts on the way out. Returns 1.
// guest-function: name=OnReset
extern "C" void func_80106458(CpuContext* ctx) {
  uint32_t r1 = ctx->gpr[1];
  const uint32_t lr = ctx->lr;
  const uint32_t final = ctx->gpr[3];
  const uint32_t cr = Xlat::WithCrField(ctx->cr, 0, Xlat::CompareSigned(final, 0, ctx->xer));

  Xlat::Store32(r1 - 8, r1);  // stwu r1,-8(r1)
  r1 -= 8;
  Xlat::Store32(r1 + 12, lr);
  uint32_t r0 = lr;
  ctx->cr = cr;
  if (final != 0) {
    MemoryInline::Write16Slow(0xCC004010u, 0xFF);
    ctx->gpr[0] = r0;
    ctx->gpr[1] = r1;
    ctx->gpr[3] = 0xF0000000u;
    InvokeDirectCpu<0x80105F9C>(ctx);  // __OSMaskInterrupts
  }
  r0 = Xlat::Load32(r1 + 12);
  ctx->gpr[0] = r0;
  ctx->gpr[1] = r1 + 8;
  ctx->gpr[3] = 1;
  ctx->lr = r0;
}

// MEMIntrruptHandler: r3 = exception number, r4 = register-save record.
// guest-function: name=MEMIntrruptHandler
extern "C" void func_80106494(CpuContext* ctx) {
  uint32_t r1 = ctx->gpr[1];
  const uint32_t lr = ctx->lr;
  Xlat::Store32(r1 - 8, r1);  // stwu r1,-8(r1)
  r1 -= 8;
  Xlat::Store32(r1 + 12, lr);

  const uint32_t cause = Xlat::Load16(0xCC00401Eu);
  const uint32_t addressHigh = Xlat::Load16(0xCC004024u);
  const uint32_t addressLow = Xlat::Load16(0xCC004022u);
  MemoryInline::Write16Slow(0xCC004020u, 0);
  const uint32_t r5 = cause;
  const uint32_t r6 = (addressHigh << 16) | addressLow;
  const uint32_t handler = Xlat::Load32(kErrorHandlerTable + 4 * kErrorProtection);
  ctx->cr = Xlat::WithCrField(ctx->cr, 0, Xlat::CompareUnsigned(handler, 0, ctx->xer));
  ctx->gpr[0] = lr;
  ctx->gpr[1] = r1;
  ctx->gpr[3] = kErrorProtection;
  ctx->gpr[5] = r5;
  ctx->gpr[6] = r6;
  ctx->gpr[12] = handler;
  if (handler != 0) {
    Xlat::CallThroughCtr(ctx, handler, 0x80106500u - 0x1Cu);
  } else {
    ctx->lr = 0x80106500u - 0x14u;
    func_8010597C(ctx);  // __OSUnhandledException
  }
  r1 = ctx->gpr[1];
  const uint32_t r0 = Xlat::Load32(r1 + 12);
  ctx->gpr[0] = r0;
  ctx->gpr[1] = r1 + 8;
  ctx->lr = r0;
}

// Memory layout of 24 MiB: 16 MiB at 0x80000000 and 8 MiB at 0x81000000.
// guest-function: unnamed
extern "C" void func_80106500(CpuContext* ctx) { SetBats(ctx, 0x800001FFu, 0x00000002u, 0x810000FFu, 0x01000002u); }

// Memory layout of 48 MiB: 32 MiB at 0x80000000 and 16 MiB at 0x82000000.
// guest-function: unnamed
extern "C" void func_80106580(CpuContext* ctx) { SetBats(ctx, 0x800003FFu, 0x00000002u, 0x820001FFu, 0x02000002u); }


// Direct-call instances of replaced OS routines that this stretch of the program names
// but none of the translations here reaches; each is its own out-of-line copy
// with its own cached lookup.
template void InvokeDirectCpu<0x80105C20>(CpuContext*);  // __OSSetInterruptHandler
template void InvokeDirectCpu<0x80106024>(CpuContext*);  // __OSUnmaskInterrupts
template void InvokeDirectCpu<0x80106D68>(CpuContext*);  // OSGetResetCode
template void InvokeDirectCpu<0x800F8C58>(CpuContext*);  // PPCDisableSpeculation
