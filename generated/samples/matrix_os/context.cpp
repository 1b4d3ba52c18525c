// Hand-written translation, in the generated form, of the SDK's register-save
// record accessors, the floating-point unit's save, load and switch, and the
// L2 cache invalidation.
#include <bit>
#include <cstdint>

#include "generated/samples/matrix_os/matrix_os.h"
#include "generated/samples/runtime_db_dsp/runtime_db_dsp.h"
#include "generated/translated.h"

using namespace MatrixOs;

namespace {

constexpr uint32_t kHid2PairedSingles = 0x20000000u;
// The message L2GlobalInvalidate prints while the invalidation stays busy.
constexpr uint32_t kL2InvalidateMessage = 0x801DDF38u;

}  // namespace

// L2GlobalInvalidate.
// guest-function: name=L2GlobalInvalidate
extern "C" void func_80104D9C(CpuContext* ctx) {
  uint32_t r1 = ctx->gpr[1];
  const uint32_t lr = ctx->lr;

  Xlat::Store32(r1 - 16, r1);  // stwu r1,-16(r1)
  r1 -= 16;
  Xlat::Store32(r1 + 20, lr);
  PPC_WriteSpr(1017, PPC_ReadSpr(1017) & ~0x80000000u);  // L2 off
  PPC_WriteSpr(1017, PPC_ReadSpr(1017) | 0x00200000u);   // global invalidate
  while ((PPC_ReadSpr(1017) & 0x1u) != 0) {
  }
  PPC_WriteSpr(1017, PPC_ReadSpr(1017) & ~0x00200000u);
  uint32_t r3 = PPC_ReadSpr(1017);
  while ((r3 & 0x1u) != 0) {
    ctx->gpr[0] = lr;
    ctx->gpr[1] = r1;
    ctx->gpr[3] = kL2InvalidateMessage;
    PpcCrClearInline<6>(ctx);
    func_800F8D24(ctx);  // DBPrintf (reads no LR)
    r3 = PPC_ReadSpr(1017);
  }
  const uint32_t savedLr = Xlat::Load32(r1 + 20);
  ctx->gpr[0] = savedLr;
  ctx->gpr[1] = r1 + 16;
  ctx->gpr[3] = r3;
  ctx->lr = savedLr;
}

// __OSLoadFPUContext: r4 = register-save record.
// guest-function: name=__OSLoadFPUContext fpr=0xFFFFC000
extern "C" void func_80105088(CpuContext* ctx) {
  const uint32_t record = ctx->gpr[4];
  uint64_t f[32];
  for (uint32_t n = 0; n < 32; ++n) f[n] = ctx->fpr[n];
  const uint32_t state = Xlat::Load16(record + kCtxState);
  const uint32_t r5 = state & 0x1u;  // rlwinm. r5,r5,0,31,31
  const uint32_t cr = Xlat::WithRecord(ctx->cr, r5, ctx->xer);
  if (r5 != 0) {
    const Xlat::AccessGroup frame = Xlat::AccessGroup::ForLoads(record + kCtxFpr, kCtxFpscr + 8 - kCtxFpr);
    PPC_Mtfsf(0xFF, frame.LoadDouble(kCtxFpscr - kCtxFpr));
    if ((ctx->hid2 & kHid2PairedSingles) != 0) {
      // Every pair loaded here is overwritten by the lfd below; only the
      // generic loads are still made.
      const uint32_t gqr0 = ctx->gqr[0];
      if (gqr0 > 0xFFFFu) {
        for (uint32_t n = 0; n < 32; ++n) (void)PPC_PsqLGeneric<0, 0>(gqr0, record + kCtxPairs + 8 * n);
      }
    }
    for (uint32_t n = 0; n < 32; ++n) f[n] = std::bit_cast<uint64_t>(frame.LoadDouble(8 * n));
  }
  for (uint32_t n = 0; n < 32; ++n) ctx->fpr[n] = f[n];
  ctx->gpr[5] = r5;
  ctx->cr = cr;
}

// __OSSaveFPUContext: r5 = register-save record.
// guest-function: name=__OSSaveFPUContext
extern "C" void func_801051AC(CpuContext* ctx) {
  const uint32_t record = ctx->gpr[5];
  const uint32_t state = Xlat::Load16(record + kCtxState) | 0x1u;
  Xlat::StoreTested16(record + kCtxState, state);
  for (uint32_t n = 0; n < 32; ++n) {
    Xlat::StoreTestedDouble(record + kCtxFpr + 8 * n, std::bit_cast<double>(ctx->fpr[n]));
  }
  const double fpscr = PPC_Mffs();  // mffs f0
  Xlat::StoreTestedDouble(record + kCtxFpscr, fpscr);
  const double f0 = Xlat::LoadDouble(record + kCtxFpr);  // lfd f0 back
  if ((ctx->hid2 & kHid2PairedSingles) != 0) {
    const uint32_t gqr0 = ctx->gqr[0];
    PpcPsqStorePairInline<0>(gqr0, record + kCtxPairs, PpcPairFromDouble(f0));
    for (uint32_t n = 1; n < 32; ++n) {
      PpcPsqStorePairInline<0>(gqr0, record + kCtxPairs + 8 * n, PpcPairFromDouble(std::bit_cast<double>(ctx->fpr[n])));
    }
  }
  ctx->gpr[3] = state;
  ctx->fpr[0] = std::bit_cast<uint64_t>(f0);
}

// guest-function: name=OSGetCurrentContext
extern "C" void func_80105330(CpuContext* ctx) { ctx->gpr[3] = Xlat::Load32(kCurrentContext); }

// guest-function: name=OSGetStackPointer
extern "C" void func_80105494(CpuContext* ctx) { ctx->gpr[3] = ctx->gpr[1]; }

// OSSwitchFPUContext: the floating-point-unavailable handler; r4 = the record
// of the interrupted code.
// guest-function: name=OSSwitchFPUContext
extern "C" void func_80105768(CpuContext* ctx) {
  uint32_t r4 = ctx->gpr[4];
  const uint32_t xer = ctx->xer;
  PpcMtmsrInline(ctx, PpcMfmsrInline(ctx) | 0x2000u);
  ctx->srr1 = Xlat::Load32(r4 + kCtxSrr1) | 0x2000u;
  const uint32_t owner = Xlat::Load32(kFpuContext);
  Xlat::Store32(kFpuContext, r4);
  uint32_t cr = Xlat::WithCrField(ctx->cr, 0, Xlat::CompareSigned(owner, r4, xer));
  if (owner != r4) {
    cr = Xlat::WithCrField(cr, 0, Xlat::CompareSigned(owner, 0, xer));
    ctx->cr = cr;
    ctx->gpr[3] = 0x80000000u;
    ctx->gpr[5] = owner;
    if (owner != 0) func_801051AC(ctx);  // __OSSaveFPUContext(owner)
    ctx->gpr[4] = r4;
    // __OSLoadFPUContext(r4), called plainly: loading f14..f31 is its purpose, and
    // the mask-preserving wrapper would put the interrupted code's values back.
    func_80105088(ctx);
    r4 = ctx->gpr[4];
  }
  // Back to the interrupted code with its registers from the record.
  PpcMtcrfInline(ctx, 0xFF, Xlat::Load32(r4 + kCtxCr));
  ctx->lr = Xlat::Load32(r4 + kCtxLr);
  ctx->ctr = Xlat::Load32(r4 + kCtxCtr);
  ctx->xer = Xlat::Load32(r4 + kCtxXer);
  Xlat::StoreTested16(r4 + kCtxState, Xlat::Load16(r4 + kCtxState) & ~0x2u);
  ctx->gpr[5] = Xlat::Load32(r4 + 20);
  ctx->srr0 = Xlat::Load32(r4 + kCtxSrr0);
  ctx->gpr[3] = Xlat::Load32(r4 + 12);
  ctx->gpr[4] = Xlat::Load32(r4 + 16);
  // rfi: a return.
}

