// Hand-written translation, in the generated form, of the OS library's reset
// routines: the reset-function queue, the hardware reset sequence, the hot
// reset and the reset switch's interrupt handler.
#include <cstdint>

#include "generated/samples/os_threads_time/os_threads_time.h"
#include "generated/translated.h"

using Xlat::CompareUnsigned;
using Xlat::WithCrField;

// guest-function: name=OSRegisterResetFunction
extern "C" void func_801069B4(CpuContext* ctx) {
  const uint32_t r3 = ctx->gpr[3];  // the record to insert
  const uint32_t r13 = ctx->gpr[13];
  const uint32_t xer = ctx->xer;
  uint32_t cr = ctx->cr;
  uint32_t r0 = ctx->gpr[0];
  uint32_t r5 = ctx->gpr[5];
  // Find the first record with a greater priority.
  uint32_t r4 = Xlat::Load32(r13 - 0x6F38u);
  bool before = false;
  for (;;) {
    cr = WithCrField(cr, 0, CompareUnsigned(r4, 0, xer));
    if (r4 == 0) break;
    r0 = Xlat::Load32(r4 + 4);
    r5 = Xlat::Load32(r3 + 4);
    cr = WithCrField(cr, 0, CompareUnsigned(r0, r5, xer));
    if (r0 > r5) {
      before = true;
      break;
    }
    r4 = Xlat::Load32(r4 + 8);
  }
  if (!before) {
    // Append at the tail.
    r5 = Xlat::Load32(r13 - 0x6F34u);
    cr = WithCrField(cr, 0, CompareUnsigned(r5, 0, xer));
    if (r5 == 0) {
      Xlat::StoreTested32(r13 - 0x6F38u, r3);
    } else {
      Xlat::StoreTested32(r5 + 8, r3);
    }
    Xlat::StoreTested32(r3 + 0xC, r5);
    r0 = 0;
    Xlat::StoreTested32(r3 + 8, r0);
    Xlat::StoreTested32(r13 - 0x6F34u, r3);
  } else {
    Xlat::StoreTested32(r3 + 8, r4);
    r5 = Xlat::Load32(r4 + 0xC);
    Xlat::StoreTested32(r4 + 0xC, r3);
    Xlat::StoreTested32(r3 + 0xC, r5);
    cr = WithCrField(cr, 0, CompareUnsigned(r5, 0, xer));
    if (r5 == 0) {
      Xlat::StoreTested32(r13 - 0x6F38u, r3);
    } else {
      Xlat::StoreTested32(r5 + 8, r3);
    }
  }
  ctx->gpr[0] = r0;
  ctx->gpr[4] = r4;
  ctx->gpr[5] = r5;
  ctx->cr = cr;
}

// guest-function: name=Reset
extern "C" void func_80106A38(CpuContext* ctx) {
  const uint32_t r3 = ctx->gpr[3];
  // mfspr r8,HID0; ori r8,r8,8; mtspr HID0,r8; isync; sync
  const uint32_t r8 = ctx->hid0 | 0x8u;
  ctx->hid0 = r8;
  // mftb r5; then mftb r6 until r6 - r5 >= 0x1124 (cmplwi)
  const uint32_t r5 = PpcMftbInline();
  uint32_t r6;
  uint32_t r7;
  do {
    r6 = PpcMftbInline();
    r7 = r6 - r5;
  } while (r7 < 0x1124u);
  // li r4,3; stw r4,0x24(0xCC003000); stw r3,0x24(0xCC003000)
  const uint32_t r4 = 3;
  MemoryInline::Write32Slow(0xCC003024u, r4);
  MemoryInline::Write32Slow(0xCC003024u, r3);
  ctx->gpr[4] = r4;
  ctx->gpr[5] = r5;
  ctx->gpr[6] = r6;
  ctx->gpr[7] = r7;
  ctx->gpr[8] = 0xCC003000u;
  ctx->cr = WithCrField(ctx->cr, 0, CompareUnsigned(r7, 0x1124u, ctx->xer));
  // The console resets here and never comes back: b . as a host loop.
  for (;;) __builtin_ia32_pause();
}

// guest-function: name=__OSDoHotReset
extern "C" void func_80106AA8(CpuContext* ctx) {
  uint32_t r1 = ctx->gpr[1];
  // mflr r0; stw r0,4(r1); stwu r1,-24(r1); stw r31,20(r1); mr r31,r3
  const uint32_t r0 = ctx->lr;
  Xlat::Store32(r1 + 4, r0);
  Xlat::Store32(r1 - 24, r1);
  r1 -= 24;
  Xlat::Store32(r1 + 20, ctx->gpr[31]);
  const uint32_t r31 = ctx->gpr[3];
  ctx->gpr[0] = r0;
  ctx->gpr[1] = r1;
  ctx->gpr[31] = r31;
  InvokeDirectCpu<0x80105BD4>(ctx);  // OSDisableInterrupts
  // lis r3,0xCC00; li r0,0; sth r0,0x2002(r3): video interface off
  MemoryInline::Write16Slow(0xCC002002u, 0);
  ctx->gpr[0] = 0;
  ctx->gpr[3] = 0xCC000000u;
  InvokeDirectCpu<0x80104D50>(ctx);  // ICFlashInvalidate
  // slwi r3,r31,3; b Reset (never returns)
  ctx->gpr[3] = r31 << 3;
  func_80106A38(ctx);
}

namespace {

// The reset switch's hold time: 100 microseconds in time-base ticks, from the
// bus clock word at 0x800000F8 (timer clock = bus clock / 4).
inline uint32_t HoldTicks() {
  const uint32_t timerClock = Xlat::Load32(0x800000F8u) >> 2;
  return ((timerClock / 125000u) * 100u) >> 3;
}

}  // namespace

// guest-function: name=__OSResetSWInterruptHandler
extern "C" void func_80106D98(CpuContext* ctx) {
  uint32_t r1 = ctx->gpr[1];
  const uint32_t r13 = ctx->gpr[13];
  uint32_t xer = ctx->xer;
  uint32_t cr = ctx->cr;
  // mflr r0; stw r0,4(r1); stwu r1,-32(r1); stw r31,28(r1); stw r30,24(r1)
  uint32_t r0 = ctx->lr;
  Xlat::Store32(r1 + 4, r0);
  Xlat::Store32(r1 - 32, r1);
  r1 -= 32;
  Xlat::Store32(r1 + 28, ctx->gpr[31]);
  Xlat::Store32(r1 + 24, ctx->gpr[30]);
  ctx->gpr[0] = r0;
  ctx->gpr[1] = r1;
  ctx->lr = 0x80106DB4u;
  InvokeDirectCpu<0x80108918>(ctx);  // __OSGetSystemTime: the hold-down start
  uint32_t r3 = ctx->gpr[3];
  uint32_t r4 = ctx->gpr[4];
  Xlat::StoreTested32(r13 - 0x6F18u, r3);
  Xlat::StoreTested32(r13 - 0x6F14u, r4);
  uint32_t r5 = 0;
  uint32_t r31 = 0;
  for (;;) {
    ctx->gpr[0] = r0;
    ctx->lr = 0x80106DC8u;
    InvokeDirectCpu<0x80108918>(ctx);  // __OSGetSystemTime
    r3 = ctx->gpr[3];
    r4 = ctx->gpr[4];
    r0 = ctx->gpr[0];
    // (now - hold-down) < ticks, as a signed 64-bit comparison: the high
    // word's sign flipped, then a subtract-with-borrow chain.
    const uint32_t holdHigh = Xlat::Load32(r13 - 0x6F18u);
    const uint32_t holdLow = Xlat::Load32(r13 - 0x6F14u);
    r31 = HoldTicks();
    r4 = Xlat::SubtractFromCarrying(holdLow, r4, xer);
    r3 = Xlat::SubtractFromExtended(holdHigh, r3, xer);
    r5 = 0x80000000u;
    r3 ^= 0x80000000u;
    r4 = Xlat::SubtractFromCarrying(r31, r4, xer);
    r3 = Xlat::SubtractFromExtended(r5, r3, xer);
    const bool stillHeld = Xlat::Carry(xer) == 0;
    if (!stillHeld) break;
    // The switch's state: re-read each turn, the loop calls out.
    r0 = Xlat::Load32(0xCC003000u) & 0x10000u;
    cr = WithCrField(cr, 0, CompareUnsigned(r0, 0, xer));
    if (r0 != 0) break;
  }
  r0 = Xlat::Load32(0xCC003000u) & 0x10000u;
  cr = WithCrField(cr, 0, CompareUnsigned(r0, 0, xer));
  uint32_t r30 = ctx->gpr[30];
  if (r0 == 0) {
    // Released within the hold time: a press.
    r0 = 1;
    Xlat::StoreTested32(r13 - 0x6F2Cu, r0);  // down
    Xlat::StoreTested32(r13 - 0x6F28u, r0);  // last state
    r3 = 0x200u;
    ctx->gpr[0] = r0;
    ctx->gpr[3] = r3;
    ctx->gpr[4] = r4;
    ctx->gpr[5] = r5;
    ctx->gpr[31] = r31;
    ctx->xer = xer;
    ctx->cr = cr;
    InvokeDirectCpu<0x80105F9C>(ctx);   // __OSMaskInterrupts
    r30 = Xlat::Load32(r13 - 0x6F30u);  // the reset callback
    cr = WithCrField(ctx->cr, 0, CompareUnsigned(r30, 0, ctx->xer));
    if (r30 != 0) {
      r0 = 0;
      Xlat::StoreTested32(r13 - 0x6F30u, r0);
      ctx->gpr[0] = r0;
      ctx->gpr[1] = r1;
      ctx->gpr[30] = r30;
      ctx->cr = cr;
      Xlat::CallThroughCtr(ctx, r30, 0x80106E64u);
      cr = ctx->cr;
      r1 = ctx->gpr[1];
    }
    r3 = ctx->gpr[3];
    r4 = ctx->gpr[4];
    r5 = ctx->gpr[5];
    xer = ctx->xer;
  }
  MemoryInline::Write32Slow(0xCC003000u, 2);  // acknowledge the interrupt
  // lwz r0,36(r1); lwz r31,28(r1); lwz r30,24(r1); addi r1,r1,32; mtlr r0
  r0 = Xlat::Load32(r1 + 36);
  r31 = Xlat::Load32(r1 + 28);
  r30 = Xlat::Load32(r1 + 24);
  r1 += 32;
  ctx->gpr[0] = r0;
  ctx->gpr[1] = r1;
  ctx->gpr[3] = r3;
  ctx->gpr[4] = r4;
  ctx->gpr[5] = r5;
  ctx->gpr[30] = r30;
  ctx->gpr[31] = r31;
  ctx->xer = xer;
  ctx->cr = cr;
  ctx->lr = r0;
}
