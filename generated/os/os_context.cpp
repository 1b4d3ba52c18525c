// Hand-written translation, in the generated form, of the guest OS's register
// save; the runtime's scheduler replacement calls it by its host symbol.
#include "generated/translated.h"

// OSSaveContext(r3 = register-save record) -> r3 = 0. Fills the record as the
// exception path would, except that the saved r3 is 1: a thread resumed from
// the record sees OSSaveContext return 1.
//
//   8010533C  stmw  r13,52(r3)
//   80105340  mfspr r0,GQR1 ... stw r0,424(r3) ... through GQR7 at 448
//   80105378  mfcr  r0          ; stw r0,128(r3)
//   80105380  mflr  r0          ; stw r0,132(r3) ; stw r0,408(r3)
//   8010538C  mfmsr r0          ; stw r0,412(r3)
//   80105394  mfctr r0          ; stw r0,136(r3)
//   8010539C  mfxer r0          ; stw r0,140(r3)
//   801053A4  stw   r1,4(r3)    ; stw r2,8(r3)
//   801053AC  li    r0,1        ; stw r0,12(r3)
//   801053B4  li    r3,0        ; blr
//
// All 35 stores form one access group off r3, from offset 4 to 452.
// guest-function: name=OSSaveContext
extern "C" void func_8010533C(CpuContext* ctx) {
  const uint32_t r3 = ctx->gpr[3];
  const Xlat::AccessGroup record = Xlat::AccessGroup::ForStores(r3 + 4, 448);
  // Offsets below are from the group's lowest address, record + 4.
  for (uint32_t n = 13; n < 31; n += 2) {
    record.StoreWordPair(48 + 4 * (n - 13), ctx->gpr[n], ctx->gpr[n + 1]);
  }
  record.Store32(48 + 4 * (31 - 13), ctx->gpr[31]);
  for (uint32_t n = 1; n < 8; ++n) {
    record.Store32(420 + 4 * (n - 1), ctx->gqr[n]);
  }
  record.Store32(124, ctx->cr);
  const uint32_t lr = ctx->lr;
  record.Store32(128, lr);
  record.Store32(404, lr);
  record.Store32(408, ctx->msr);
  record.Store32(132, ctx->ctr);
  record.Store32(136, ctx->xer);
  record.Store32(0, ctx->gpr[1]);
  record.Store32(4, ctx->gpr[2]);
  const uint32_t r0 = 1;
  record.Store32(8, r0);
  ctx->gpr[0] = r0;
  ctx->gpr[3] = 0;
}
