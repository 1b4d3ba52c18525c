// Hand-written translation, in the generated form, of the guest OS's alarm
// queue insertion; the runtime's alarm replacements call it by its host symbol
// and read the queue it keeps.
#include "generated/translated.h"

XLAT_DECLARE_FUNCTION(func_800E5A54);  // __div2i

// InsertAlarm(r3 = alarm, r5:r6 = fire time, r7 = handler). A periodic alarm
// (period at +24 greater than 0) ignores r5:r6 and fires at its start (+32),
// or, when that has passed, at the first start + k * period after now. The
// alarm is linked into the queue (head 0x80271300, tail 0x80271304, i.e.
// r13 - 28544 and r13 - 28540) before the first alarm that fires later; when
// it becomes the head the decrementer is programmed for it.
//
//   80103FA8  mflr r0 ; stw r0,4(r1) ; stwu r1,-48(r1) ; stmw r25,20(r1)
//             mr r25,r3 ; mr r26,r7 ; mr r27,r5 ; mr r28,r6
//             lwz r29,24(r25) ; lwz r30,28(r25) ; li r0,0
//             xoris r3,r29,0x8000 ; lis r4,0x8000          (0 < period, signed)
//             subfc r0,r30,r0 ; subfe r3,r3,r4 ; subfe r3,r3,r3 ; neg. r3,r3
//             beq store
//   80103FF0  bl __OSGetSystemTime                         (now in r3:r4)
//             lwz r28,36(r25) ; lwz r27,32(r25)            (fire = start)
//             xoris r0,r3,0x8000 ; xoris r5,r27,0x8000     (start < now)
//             subfc r6,r4,r28 ; subfe r5,r0,r5 ; subfe r5,r5,r5 ; neg. r5,r5
//             beq store
//             subfc r4,r28,r4 ; subfe r3,r27,r3 ; mr r5,r29 ; mr r6,r30
//             bl __div2i                                   ((now - start) / period)
//             addic r4,r4,1 ; addze r3,r3
//             mullw r0,r3,r30 ; mulhwu r5,r4,r30 ; mullw r6,r4,r29 ; mullw r4,r4,r30
//             add r0,r5,r0 ; add r3,r6,r0 ; addc r28,r28,r4 ; adde r27,r27,r3
//   store:    stw r26,0(r25) ; stw r28,12(r25) ; stw r27,8(r25)
//             lwz r31,-28544(r13) ; b test
//   walk:     lwz r0,12(r31) ; lwz r3,8(r31)               (fire < queued fire)
//             xoris r4,r27,0x8000 ; xoris r3,r3,0x8000
//             subfc r0,r0,r28 ; subfe r3,r3,r4 ; subfe r3,r3,r3 ; neg. r3,r3
//             beq next
//             lwz r3,16(r31) ; stw r3,16(r25) ; stw r25,16(r31) ; stw r31,20(r25)
//             cmplwi r3,0 ; beq newhead ; stw r25,20(r3) ; b exit
//   newhead:  stw r25,-28544(r13) ; b settimer
//   next:     lwz r31,20(r31)
//   test:     cmplwi r31,0 ; bne walk
//             li r0,0 ; stw r0,20(r25) ; lwz r3,-28540(r13) ; stw r25,-28540(r13)
//             stw r3,16(r25) ; cmplwi r3,0 ; beq empty ; stw r25,20(r3) ; b exit
//   empty:    stw r25,-28544(r13)
//   settimer: bl __OSGetSystemTime
//   801041A0  subfc r30,r4,r28 ; subfe r29,r3,r27           (delta = fire - now)
//             cmpwi r29,0 ; blt negative ; bne large
//             cmpwi r30,0 ; blt large ; mr r3,r30 ; b program
//   negative: li r3,0 ; b program
//   large:    lis r3,0x7FFF ; ori r3,r3,0xFFFF
//   program:  bl PPCMtdec
//   exit:     lmw r25,20(r1) ; lwz r0,52(r1) ; mtlr r0 ; addi r1,r1,48 ; blr
// guest-function: name=InsertAlarm
extern "C" void func_80103FA8(CpuContext* ctx) {
  // Every register the function changes lives in a local; before each call
  // all of them are stored and afterwards all are reloaded (the callees'
  // summaries are subsets), and the exit stores them once more.
  uint32_t r0 = 0, r1 = ctx->gpr[1], r3 = ctx->gpr[3], r4 = ctx->gpr[4], r5 = ctx->gpr[5], r6 = ctx->gpr[6];
  uint32_t r25 = ctx->gpr[25], r26 = ctx->gpr[26], r27 = ctx->gpr[27], r28 = ctx->gpr[28], r29 = ctx->gpr[29],
           r30 = ctx->gpr[30], r31 = ctx->gpr[31];
  uint32_t cr = ctx->cr, xer = ctx->xer;
  const uint32_t r7 = ctx->gpr[7];
  const uint32_t r13 = ctx->gpr[13];
  const auto spill = [&] {
    ctx->gpr[0] = r0;
    ctx->gpr[1] = r1;
    ctx->gpr[3] = r3;
    ctx->gpr[4] = r4;
    ctx->gpr[5] = r5;
    ctx->gpr[6] = r6;
    ctx->gpr[25] = r25;
    ctx->gpr[26] = r26;
    ctx->gpr[27] = r27;
    ctx->gpr[28] = r28;
    ctx->gpr[29] = r29;
    ctx->gpr[30] = r30;
    ctx->gpr[31] = r31;
    ctx->cr = cr;
    ctx->xer = xer;
  };
  const auto reload = [&] {
    r0 = ctx->gpr[0];
    r1 = ctx->gpr[1];
    r3 = ctx->gpr[3];
    r4 = ctx->gpr[4];
    r5 = ctx->gpr[5];
    r6 = ctx->gpr[6];
    r25 = ctx->gpr[25];
    r26 = ctx->gpr[26];
    r27 = ctx->gpr[27];
    r28 = ctx->gpr[28];
    r29 = ctx->gpr[29];
    r30 = ctx->gpr[30];
    r31 = ctx->gpr[31];
    cr = ctx->cr;
    xer = ctx->xer;
  };
  // subfe rX,rX,rX ; neg. rX,rX after a subtraction: 1 when it borrowed.
  const auto borrowed = [&]() -> uint32_t {
    uint32_t t = Xlat::SubtractFromExtended(0, 0, xer);  // CA - 1 (the operands cancel)
    t = 0u - t;
    cr = Xlat::WithRecord(cr, t, xer);
    return t;
  };

  // Prologue.
  r0 = ctx->lr;
  Xlat::Store32(r1 + 4, r0);
  Xlat::Store32(r1 - 48, r1);
  r1 -= 48;
  {
    const Xlat::AccessGroup frame = Xlat::AccessGroup::ForStores(r1 + 20, 28);
    frame.Store32(0, r25);
    frame.StoreWordPair(4, r26, r27);
    frame.StoreWordPair(12, r28, r29);
    frame.StoreWordPair(20, r30, r31);
  }
  r25 = r3;
  r26 = r7;
  r27 = r5;
  r28 = r6;
  r29 = Xlat::Load32(r25 + 24);
  r30 = Xlat::Load32(r25 + 28);
  r0 = 0;

  // Periodic when 0 < period (signed 64-bit).
  r3 = r29 ^ 0x80000000u;
  r4 = 0x80000000u;
  r0 = Xlat::SubtractFromCarrying(r30, r0, xer);
  r3 = Xlat::SubtractFromExtended(r3, r4, xer);
  r3 = borrowed();
  if (r3 != 0) {
    spill();
    ctx->lr = 0x80103FF4u;
    InvokeDirectCpu<0x80108918>(ctx);  // __OSGetSystemTime
    reload();
    r28 = Xlat::Load32(r25 + 36);
    r27 = Xlat::Load32(r25 + 32);
    // start < now?
    r0 = r3 ^ 0x80000000u;
    r5 = r27 ^ 0x80000000u;
    r6 = Xlat::SubtractFromCarrying(r4, r28, xer);
    r5 = Xlat::SubtractFromExtended(r0, r5, xer);
    r5 = borrowed();
    if (r5 != 0) {
      r4 = Xlat::SubtractFromCarrying(r28, r4, xer);
      r3 = Xlat::SubtractFromExtended(r27, r3, xer);
      r5 = r29;
      r6 = r30;
      spill();
      func_800E5A54(ctx);  // __div2i, a leaf: no LR literal
      reload();
      r4 = Xlat::AddCarrying(r4, 1, xer);
      r3 = Xlat::AddZeroExtended(r3, xer);
      r0 = r3 * r30;
      r5 = Xlat::Mulhwu(r4, r30);
      r6 = r4 * r29;
      r4 = r4 * r30;
      r0 = r5 + r0;
      r3 = r6 + r0;
      r28 = Xlat::AddCarrying(r28, r4, xer);
      r27 = Xlat::AddExtended(r27, r3, xer);
    }
  }

  Xlat::StoreTested32(r25 + 0, r26);
  Xlat::StoreTested32(r25 + 12, r28);
  Xlat::StoreTested32(r25 + 8, r27);

  bool becomesHead = false;
  r31 = Xlat::Load32(r13 - 28544);
  for (;;) {
    cr = Xlat::WithCrField(cr, 0, Xlat::CompareUnsigned(r31, 0, xer));
    if (r31 == 0) break;
    // Does the new alarm fire before this one?
    r0 = Xlat::Load32(r31 + 12);
    r3 = Xlat::Load32(r31 + 8);
    r4 = r27 ^ 0x80000000u;
    r3 = r3 ^ 0x80000000u;
    r0 = Xlat::SubtractFromCarrying(r0, r28, xer);
    r3 = Xlat::SubtractFromExtended(r3, r4, xer);
    r3 = borrowed();
    if (r3 != 0) {
      r3 = Xlat::Load32(r31 + 16);
      Xlat::StoreTested32(r25 + 16, r3);
      Xlat::StoreTested32(r31 + 16, r25);
      Xlat::StoreTested32(r25 + 20, r31);
      cr = Xlat::WithCrField(cr, 0, Xlat::CompareUnsigned(r3, 0, xer));
      if (r3 != 0) {
        Xlat::StoreTested32(r3 + 20, r25);
      } else {
        Xlat::StoreTested32(r13 - 28544, r25);
        becomesHead = true;
      }
      goto inserted;
    }
    r31 = Xlat::Load32(r31 + 20);
  }
  // Append at the tail.
  r0 = 0;
  Xlat::StoreTested32(r25 + 20, r0);
  r3 = Xlat::Load32(r13 - 28540);
  Xlat::StoreTested32(r13 - 28540, r25);
  Xlat::StoreTested32(r25 + 16, r3);
  cr = Xlat::WithCrField(cr, 0, Xlat::CompareUnsigned(r3, 0, xer));
  if (r3 != 0) {
    Xlat::StoreTested32(r3 + 20, r25);
  } else {
    Xlat::StoreTested32(r13 - 28544, r25);
    becomesHead = true;
  }

inserted:
  if (becomesHead) {
    spill();
    ctx->lr = 0x801041A0u;
    InvokeDirectCpu<0x80108918>(ctx);  // __OSGetSystemTime
    reload();
    r30 = Xlat::SubtractFromCarrying(r4, r28, xer);
    r29 = Xlat::SubtractFromExtended(r3, r27, xer);
    cr = Xlat::WithCrField(cr, 0, Xlat::CompareSigned(r29, 0, xer));
    if (static_cast<int32_t>(r29) < 0) {
      r3 = 0;
    } else if (r29 != 0) {
      r3 = 0x7FFFFFFFu;
    } else {
      cr = Xlat::WithCrField(cr, 0, Xlat::CompareSigned(r30, 0, xer));
      r3 = static_cast<int32_t>(r30) < 0 ? 0x7FFFFFFFu : r30;
    }
    spill();
    InvokeDirectCpu<0x800F8C10>(ctx);  // PPCMtdec, a leaf: no LR literal
    reload();
  }

  // Epilogue: lmw r25,20(r1) and lwz r0,52(r1), one group off r1.
  {
    const Xlat::AccessGroup frame = Xlat::AccessGroup::ForLoads(r1 + 20, 36);
    r25 = frame.Load32(0);
    uint64_t pair = frame.LoadWordPair(4);
    r26 = static_cast<uint32_t>(pair >> 32);
    r27 = static_cast<uint32_t>(pair);
    pair = frame.LoadWordPair(12);
    r28 = static_cast<uint32_t>(pair >> 32);
    r29 = static_cast<uint32_t>(pair);
    pair = frame.LoadWordPair(20);
    r30 = static_cast<uint32_t>(pair >> 32);
    r31 = static_cast<uint32_t>(pair);
    r0 = frame.Load32(32);
  }
  r1 += 48;
  spill();
  ctx->lr = r0;
}
