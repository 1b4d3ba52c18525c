// Hand-written translation, in the generated form, of the SDK's PPC
// architecture routines and the DB debugger interface.
#include <bit>
#include <cstdint>
#include <cstring>

#include "generated/samples/matrix_os/matrix_os.h"
#include "generated/samples/runtime_db_dsp/runtime_db_dsp.h"
#include "generated/translated.h"

namespace {

using namespace RuntimeDbDsp;

// The report __DBExceptionDestinationAux prints before dumping the context.
constexpr uint32_t kDbExceptionMessage = 0x801D9FB0u;

// __DBExceptionDestinationAux's body; __DBExceptionDestination carries a copy.
inline void ExceptionDestinationBody(CpuContext* ctx) {
  uint32_t r1 = ctx->gpr[1];
  const uint32_t lr = ctx->lr;
  Xlat::Store32(r1 - 16, r1);  // stwu r1,-16(r1)
  r1 -= 16;
  Xlat::Store32(r1 + 20, lr);
  Xlat::Store32(r1 + 12, ctx->gpr[31]);
  // The physical pointer at 0xC0, made a cached address.
  const uint32_t record = Xlat::Load32(0xC0u) + 0x80000000u;
  ctx->gpr[0] = lr;
  ctx->gpr[1] = r1;
  ctx->gpr[31] = record;
  ctx->gpr[3] = kDbExceptionMessage;
  ctx->gpr[4] = record;
  PpcCrClearInline<6>(ctx);
  ctx->lr = 0x800F8CD0u;
  InvokeDirectCpu<0x8001601C>(ctx);  // OSReport
  ctx->gpr[3] = ctx->gpr[31];
  ctx->lr = 0x800F8CD8u;
  func_801054C0(ctx);  // OSDumpContext
  InvokeDirectCpu<0x800F8C20>(ctx);  // PPCHalt
  r1 = ctx->gpr[1];
  ctx->gpr[31] = Xlat::Load32(r1 + 12);
  const uint32_t saved = Xlat::Load32(r1 + 20);
  ctx->gpr[0] = saved;
  ctx->gpr[1] = r1 + 16;
  ctx->lr = saved;
}

// The variadic prologue of DBPrintf and __DSP_debug_printf: r3..r10 and, when
// CR bit 6 says floating-point arguments were passed, f1..f8 into a 112-byte
// frame. Nothing else happens, so the frame is balanced and r1 unchanged.
inline void SaveVariadicArguments(CpuContext* ctx) {
  const uint32_t r1 = ctx->gpr[1];
  Xlat::Store32(r1 - 112, r1);  // stwu r1,-112(r1)
  const uint32_t frame = r1 - 112;
  if (Xlat::CrBit(ctx->cr, 6)) {
    const Xlat::AccessGroup fprs = Xlat::AccessGroup::ForStores(frame + 40, 64);
    for (uint32_t n = 0; n < 8; ++n) fprs.StoreDouble(8 * n, std::bit_cast<double>(ctx->fpr[1 + n]));
  }
  const Xlat::AccessGroup gprs = Xlat::AccessGroup::ForStores(frame + 8, 32);
  for (uint32_t n = 0; n < 8; n += 2) gprs.StoreWordPair(4 * n, ctx->gpr[3 + n], ctx->gpr[4 + n]);
}

}  // namespace

// guest-function: name=PPCMfmsr
extern "C" void func_800F8BE0(CpuContext* ctx) { ctx->gpr[3] = PpcMfmsrInline(ctx); }

// guest-function: name=PPCMtmsr
extern "C" void func_800F8BE8(CpuContext* ctx) { PpcMtmsrInline(ctx, ctx->gpr[3]); }

// guest-function: name=PPCMfl2cr
extern "C" void func_800F8C00(CpuContext* ctx) { ctx->gpr[3] = PPC_ReadSpr(1017); }

// guest-function: name=PPCMtl2cr
extern "C" void func_800F8C08(CpuContext* ctx) { PPC_WriteSpr(1017, ctx->gpr[3]); }

// WPAR.
// guest-function: unnamed
extern "C" void func_800F8C44(CpuContext* ctx) { ctx->gpr[3] = PPC_ReadSpr(921); }

// guest-function: name=PPCSetFpNonIEEEMode
extern "C" void func_800F8C80(CpuContext*) { PPC_Mtfsb1(29); }

// DBInit: publishes the debugger interface record and the exception
// destination (as a physical address).
// guest-function: name=DBInit
extern "C" void func_800F8C88(CpuContext* ctx) {
  const uint32_t r13 = ctx->gpr[13];
  const uint32_t r3 = kDbInterfaceRecord;
  const uint32_t r4 = 0x800F8CF8u - 0x80000000u;  // __DBExceptionDestination
  Xlat::StoreTested32(r13 + static_cast<uint32_t>(kDbInterfacePointer), r3);
  Xlat::Store32(0x80000048u, r4);
  const uint32_t r0 = 1;
  Xlat::StoreTested32(r13 + static_cast<uint32_t>(kDbInitialized), r0);
  ctx->gpr[0] = r0;
  // r3 and r4 are neighbouring slots: one 8-byte write.
  const uint32_t pair[2] = {r3, r4};
  std::memcpy(&ctx->gpr[3], pair, sizeof pair);
}

// __DBExceptionDestinationAux: reports and dumps the exception context, then halts.
// guest-function: name=__DBExceptionDestinationAux
extern "C" void func_800F8CB0(CpuContext* ctx) { ExceptionDestinationBody(ctx); }

// __DBExceptionDestination: translation back on, then the Aux routine's body.
// guest-function: name=__DBExceptionDestination
extern "C" void func_800F8CF8(CpuContext* ctx) {
  const uint32_t msr = PpcMfmsrInline(ctx) | 0x30u;
  PpcMtmsrInline(ctx, msr);
  ctx->gpr[3] = msr;
  ExceptionDestinationBody(ctx);
}

// __DBIsExceptionMarked: r3 = exception number.
// guest-function: name=__DBIsExceptionMarked
extern "C" void func_800F8D08(CpuContext* ctx) {
  const uint32_t record = Xlat::Load32(ctx->gpr[13] + static_cast<uint32_t>(kDbInterfacePointer));
  const uint32_t mask = Xlat::Load32(record + 4);
  const uint32_t bit = Xlat::Slw(1, ctx->gpr[3]);
  ctx->gpr[0] = bit;
  ctx->gpr[3] = mask & bit;
  ctx->gpr[4] = mask;
}

// DBPrintf: variadic, does nothing with its arguments.
// guest-function: name=DBPrintf
extern "C" void func_800F8D24(CpuContext* ctx) { SaveVariadicArguments(ctx); }

// __ARGetInterruptStatus: r3 = the ARAM interrupt bit of the DSP control
// halfword, r0 = the halfword.
// guest-function: name=__ARGetInterruptStatus
extern "C" void func_800F8D74(CpuContext* ctx) {
  const uint32_t control = Xlat::Load16(0xCC005000u);
  ctx->gpr[0] = control;
  ctx->gpr[3] = control & 0x8000u;
}

extern "C" StateFreeResults func_800F8D74_statefree() {
  const uint32_t control = Xlat::Load16(0xCC005000u);
  return _mm_set_epi64x(static_cast<int64_t>(control & 0x8000u), static_cast<int64_t>(control));
}

extern "C" uint64_t func_800F8D74_statefree_v0() { return Xlat::Load16(0xCC005000u) & 0x8000u; }

// r3 = bit 0x200 of the halfword at 0xCC00500A, r0 = the halfword.
// guest-function: unnamed
extern "C" void func_800F8F08(CpuContext* ctx) {
  const uint32_t value = Xlat::Load16(0xCC00500Au);
  ctx->gpr[0] = value;
  ctx->gpr[3] = value & 0x200u;
}

// __DSP_debug_printf: as DBPrintf.
// guest-function: name=__DSP_debug_printf
extern "C" void func_800F9050(CpuContext* ctx) { SaveVariadicArguments(ctx); }


// AISetStreamVolLeft's gate also exists as a function of its own.
template bool IsBaseTranslatedCpuTargetActive<0x800F4778>();
