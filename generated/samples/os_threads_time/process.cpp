// Hand-written translation, in the generated form, of the runtime start-up's
// static-constructor pass and the process exit.
#include <cstdint>

#include "generated/samples/os_threads_time/os_threads_time.h"
#include "generated/translated.h"

using Xlat::CompareUnsigned;
using Xlat::WithCrField;

// guest-function: name=__init_user
extern "C" void func_80108D74(CpuContext* ctx) {
  uint32_t r1 = ctx->gpr[1];
  // mflr r0; stw r0,4(r1); stwu r1,-8(r1); bl __init_cpp
  const uint32_t lr = ctx->lr;
  Xlat::Store32(r1 + 4, lr);
  Xlat::Store32(r1 - 8, r1);
  r1 -= 8;
  ctx->gpr[0] = lr;
  ctx->gpr[1] = r1;
  ctx->lr = 0x80108D84u;
  func_80108D94(ctx);
  r1 = ctx->gpr[1];
  const uint32_t r0 = Xlat::Load32(r1 + 12);
  ctx->gpr[0] = r0;
  ctx->gpr[1] = r1 + 8;
  ctx->lr = r0;
}

// guest-function: name=__init_cpp
extern "C" void func_80108D94(CpuContext* ctx) {
  uint32_t r1 = ctx->gpr[1];
  // mflr r0; stw r0,4(r1); stwu r1,-16(r1); stw r31,12(r1)
  const uint32_t lr = ctx->lr;
  Xlat::Store32(r1 + 4, lr);
  Xlat::Store32(r1 - 16, r1);
  r1 -= 16;
  Xlat::Store32(r1 + 12, ctx->gpr[31]);
  uint32_t r31 = 0x8018B860u;  // the constructor list
  uint32_t cr = ctx->cr;
  ctx->gpr[0] = lr;
  ctx->gpr[1] = r1;
  for (;;) {
    const uint32_t r12 = Xlat::Load32(r31);
    cr = WithCrField(cr, 0, CompareUnsigned(r12, 0, ctx->xer));
    if (r12 == 0) break;
    ctx->gpr[12] = r12;
    ctx->gpr[31] = r31;
    ctx->cr = cr;
    Xlat::CallThroughCtr(ctx, r12, 0x80108DC4u);
    r31 = ctx->gpr[31] + 4;
    cr = ctx->cr;
  }
  r1 = ctx->gpr[1];
  const uint32_t r0 = Xlat::Load32(r1 + 20);
  ctx->gpr[31] = Xlat::Load32(r1 + 12);
  ctx->gpr[0] = r0;
  ctx->gpr[1] = r1 + 16;
  ctx->cr = cr;
  ctx->lr = r0;
}

// guest-function: name=_ExitProcess
extern "C" void func_80108DE8(CpuContext* ctx) {
  uint32_t r1 = ctx->gpr[1];
  // mflr r0; stw r0,4(r1); stwu r1,-8(r1); bl PPCHalt
  const uint32_t lr = ctx->lr;
  Xlat::Store32(r1 + 4, lr);
  Xlat::Store32(r1 - 8, r1);
  r1 -= 8;
  ctx->gpr[0] = lr;
  ctx->gpr[1] = r1;
  InvokeDirectCpu<0x800F8C20>(ctx);  // PPCHalt
  // PPCHalt does not come back on the console; the epilogue follows as
  // ordinary code all the same.
  r1 = ctx->gpr[1];
  const uint32_t r0 = Xlat::Load32(r1 + 12);
  ctx->gpr[0] = r0;
  ctx->gpr[1] = r1 + 8;
  ctx->lr = r0;
}
