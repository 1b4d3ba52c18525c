// Hand-written translation, in the generated form, of the guest OS's
// conversion from time-base ticks to system time; the runtime's periodic-alarm
// replacement calls it by its host symbol.
#include "generated/translated.h"

// __OSTimeToSystemTime(r3:r4 = time, high word first) -> r3:r4 = time + the
// system-time bias at 0x800030D8, read with interrupts off.
//
//   8010897C  mflr  r0               801089A4  lwz   r5,0x30D8(r5)
//   80108980  stw   r0,4(r1)         801089A8  addc  r31,r0,r31
//   80108984  stwu  r1,-24(r1)       801089AC  adde  r30,r5,r30
//   80108988  stw   r31,20(r1)       801089B0  bl    OSRestoreInterrupts
//   8010898C  stw   r30,16(r1)       801089B4  mr    r3,r30
//   80108990  mr    r30,r3           801089B8  mr    r4,r31
//   80108994  mr    r31,r4           801089BC  lwz   r0,28(r1)
//   80108998  bl    OSDisableInterrupts          801089C0  lwz r31,20(r1)
//   8010899C  lis   r5,0x8000        801089C4  lwz   r30,16(r1)
//   801089A0  lwz   r0,0x30DC(r5)    801089C8  addi  r1,r1,24
//                                    801089CC  mtlr  r0
//                                    801089D0  blr
// guest-function: name=__OSTimeToSystemTime
extern "C" void func_8010897C(CpuContext* ctx) {
  uint32_t r1 = ctx->gpr[1];
  uint32_t r0 = ctx->lr;
  Xlat::Store32(r1 + 4, r0);
  Xlat::Store32(r1 - 24, r1);
  r1 -= 24;
  Xlat::Store32(r1 + 20, ctx->gpr[31]);
  Xlat::Store32(r1 + 16, ctx->gpr[30]);
  uint32_t r30 = ctx->gpr[3];
  uint32_t r31 = ctx->gpr[4];

  // OSDisableInterrupts reads no LR: no literal.
  ctx->gpr[0] = r0;
  ctx->gpr[1] = r1;
  ctx->gpr[30] = r30;
  ctx->gpr[31] = r31;
  InvokeDirectCpu<0x80105BD4>(ctx);
  r1 = ctx->gpr[1];

  uint32_t r5 = 0x80000000u;
  r0 = Xlat::Load32(r5 + 0x30DC);
  r5 = Xlat::Load32(r5 + 0x30D8);
  uint32_t xer = ctx->xer;
  r31 = Xlat::AddCarrying(r0, r31, xer);
  r30 = Xlat::AddExtended(r5, r30, xer);

  // OSRestoreInterrupts(r3 = the level OSDisableInterrupts returned).
  ctx->gpr[0] = r0;
  ctx->gpr[5] = r5;
  ctx->gpr[30] = r30;
  ctx->gpr[31] = r31;
  ctx->xer = xer;
  InvokeDirectCpu<0x80105BFC>(ctx);
  r1 = ctx->gpr[1];

  const uint32_t r3 = r30;
  const uint32_t r4 = r31;
  r0 = Xlat::Load32(r1 + 28);
  r31 = Xlat::Load32(r1 + 20);
  r30 = Xlat::Load32(r1 + 16);
  r1 += 24;
  ctx->gpr[0] = r0;
  ctx->gpr[1] = r1;
  ctx->gpr[3] = r3;
  ctx->gpr[4] = r4;
  ctx->gpr[30] = r30;
  ctx->gpr[31] = r31;
  ctx->lr = r0;
}
