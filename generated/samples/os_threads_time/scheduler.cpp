// Hand-written translation, in the generated form, of the thread library's
// scheduler internals: the run queues at 0x8026D158 (32 {head, tail} pairs),
// the run-queue bits, reschedule hint and reschedule count at r13 - 0x6F10,
// - 0x6F0C and - 0x6F08, and the thread record's state (+0x2C8), priority
// (+0x2D0), base priority (+0x2D4), queue (+0x2DC), run-queue link
// (+0x2E0/+0x2E4), mutex waited on (+0x2F0) and held-mutex queue (+0x2F4).
#include <cstdint>

#include "generated/samples/os_threads_time/os_threads_time.h"
#include "generated/translated.h"

using Xlat::CompareSigned;
using Xlat::CompareUnsigned;
using Xlat::WithCrField;

namespace {

constexpr uint32_t kRunQueues = 0x8026D158u;

// OSDisableScheduler and OSEnableScheduler: count += delta under disabled
// interrupts, the previous count returned.
void AdjustRescheduleCount(CpuContext* ctx, uint32_t delta) {
  uint32_t r1 = ctx->gpr[1];
  const uint32_t r13 = ctx->gpr[13];
  // mflr r0; stw r0,4(r1); stwu r1,-16(r1); stw r31,12(r1)
  const uint32_t lr = ctx->lr;
  Xlat::Store32(r1 + 4, lr);
  Xlat::Store32(r1 - 16, r1);
  r1 -= 16;
  Xlat::Store32(r1 + 12, ctx->gpr[31]);
  ctx->gpr[0] = lr;
  ctx->gpr[1] = r1;
  InvokeDirectCpu<0x80105BD4>(ctx);  // OSDisableInterrupts
  const uint32_t r31 = Xlat::Load32(r13 - 0x6F08u);
  const uint32_t r0 = r31 + delta;
  Xlat::StoreTested32(r13 - 0x6F08u, r0);
  ctx->gpr[0] = r0;
  ctx->gpr[31] = r31;
  InvokeDirectCpu<0x80105BFC>(ctx);  // OSRestoreInterrupts
  r1 = ctx->gpr[1];
  const uint32_t saved = Xlat::Load32(r1 + 20);
  ctx->gpr[3] = r31;
  ctx->gpr[31] = Xlat::Load32(r1 + 12);
  ctx->gpr[0] = saved;
  ctx->gpr[1] = r1 + 16;
  ctx->lr = saved;
}

}  // namespace

// guest-function: name=nlListContainer_P8SaveData_____ct_void_
extern "C" void func_80107BE8(CpuContext* ctx) {
  const uint32_t r3 = ctx->gpr[3];
  const uint32_t r0 = 0;
  Xlat::StoreTested32(r3 + 4, r0);
  Xlat::StoreTested32(r3 + 0, r0);
  ctx->gpr[0] = r0;
}

// guest-function: name=OSDisableScheduler
extern "C" void func_80107C04(CpuContext* ctx) { AdjustRescheduleCount(ctx, 1); }

// guest-function: name=OSEnableScheduler
extern "C" void func_80107C44(CpuContext* ctx) { AdjustRescheduleCount(ctx, 0xFFFFFFFFu); }

// guest-function: name=UnsetRun
extern "C" void func_80107C84(CpuContext* ctx) {
  const uint32_t r3 = ctx->gpr[3];
  const uint32_t r13 = ctx->gpr[13];
  uint32_t xer = ctx->xer;
  uint32_t cr = ctx->cr;
  const uint32_t r5 = Xlat::Load32(r3 + 0x2E0);  // next
  const uint32_t r6 = Xlat::Load32(r3 + 0x2DC);  // its queue
  const uint32_t r4 = Xlat::Load32(r3 + 0x2E4);  // previous
  cr = WithCrField(cr, 0, CompareUnsigned(r5, 0, xer));
  if (r5 == 0) {
    Xlat::StoreTested32(r6 + 4, r4);
  } else {
    Xlat::StoreTested32(r5 + 0x2E4, r4);
  }
  cr = WithCrField(cr, 0, CompareUnsigned(r4, 0, xer));
  if (r4 == 0) {
    Xlat::StoreTested32(r6 + 0, r5);
  } else {
    Xlat::StoreTested32(r4 + 0x2E0, r5);
  }
  uint32_t r0 = Xlat::Load32(r6 + 0);
  cr = WithCrField(cr, 0, CompareUnsigned(r0, 0, xer));
  uint32_t r7 = ctx->gpr[7];
  uint32_t r8 = ctx->gpr[8];
  if (r0 == 0) {
    // The queue emptied: clear bit 31 - priority (slw gives 0 from 32 on).
    r0 = Xlat::Load32(r3 + 0x2D0);
    r7 = 1;
    r0 = Xlat::SubtractFromCarrying(r0, 31, xer);  // subfic r0,r0,31
    r7 = Xlat::Slw(r7, r0);
    r8 = Xlat::Load32(r13 - 0x6F10u);
    r8 &= ~r7;
    Xlat::StoreTested32(r13 - 0x6F10u, r8);
  }
  r0 = 0;
  Xlat::StoreTested32(r3 + 0x2DC, r0);
  ctx->gpr[0] = r0;
  ctx->gpr[4] = r4;
  ctx->gpr[5] = r5;
  ctx->gpr[6] = r6;
  ctx->gpr[7] = r7;
  ctx->gpr[8] = r8;
  ctx->xer = xer;
  ctx->cr = cr;
}

// guest-function: name=__OSGetEffectivePriority
extern "C" void func_80107CEC(CpuContext* ctx) {
  const uint32_t r3 = ctx->gpr[3];
  const uint32_t xer = ctx->xer;
  uint32_t cr = ctx->cr;
  uint32_t r0 = ctx->gpr[0];
  uint32_t r5 = ctx->gpr[5];
  uint32_t r4 = Xlat::Load32(r3 + 0x2D4);  // base priority
  uint32_t r6 = Xlat::Load32(r3 + 0x2F4);  // first held mutex
  // A call-free walk: the guest list is read once per node.
  for (;;) {
    cr = WithCrField(cr, 0, CompareUnsigned(r6, 0, xer));
    if (r6 == 0) break;
    r5 = Xlat::Load32(r6 + 0);  // its first waiter
    cr = WithCrField(cr, 0, CompareUnsigned(r5, 0, xer));
    if (r5 != 0) {
      r0 = Xlat::Load32(r5 + 0x2D0);
      cr = WithCrField(cr, 0, CompareSigned(r0, r4, xer));
      if (static_cast<int32_t>(r0) < static_cast<int32_t>(r4)) r4 = r0;
    }
    r6 = Xlat::Load32(r6 + 0x10);
  }
  ctx->gpr[0] = r0;
  ctx->gpr[3] = r4;
  ctx->gpr[4] = r4;
  ctx->gpr[5] = r5;
  ctx->gpr[6] = r6;
  ctx->cr = cr;
}

// guest-function: name=SetEffectivePriority
extern "C" void func_80107D28(CpuContext* ctx) {
  uint32_t r1 = ctx->gpr[1];
  const uint32_t r13 = ctx->gpr[13];
  uint32_t r3 = ctx->gpr[3];  // thread
  uint32_t r4 = ctx->gpr[4];  // new priority
  uint32_t cr = ctx->cr;
  uint32_t xer = ctx->xer;
  // mflr r0; stw r0,4(r1); stwu r1,-24(r1); stw r31,20(r1); stw r30,16(r1)
  uint32_t r0 = ctx->lr;
  Xlat::Store32(r1 + 4, r0);
  Xlat::Store32(r1 - 24, r1);
  r1 -= 24;
  Xlat::Store32(r1 + 20, ctx->gpr[31]);
  Xlat::Store32(r1 + 16, ctx->gpr[30]);
  uint32_t r31 = r3;
  uint32_t r30 = r4;
  uint32_t r5 = ctx->gpr[5];
  uint32_t r6 = ctx->gpr[6];
  const uint32_t state = Xlat::Load16(r31 + 0x2C8);
  r0 = state;
  uint32_t result = 0;
  // The guest's switch as a compare tree: 2, then 1, then 4.
  cr = WithCrField(cr, 0, CompareSigned(state, 2, xer));
  if (state == 2) {
    // Running: flag a reschedule and take the priority.
    r0 = 1;
    Xlat::StoreTested32(r13 - 0x6F0Cu, r0);
    Xlat::StoreTested32(r31 + 0x2D0, r30);
  } else if (static_cast<int32_t>(state) < 2) {
    cr = WithCrField(cr, 0, CompareSigned(state, 1, xer));
    if (state == 1) {
      // Ready: out of its run queue, into the one of the new priority.
      ctx->gpr[0] = r0;
      ctx->gpr[1] = r1;
      ctx->gpr[3] = r31;
      ctx->gpr[30] = r30;
      ctx->gpr[31] = r31;
      ctx->cr = cr;
      func_80107C84(ctx);  // UnsetRun
      r0 = ctx->gpr[0];
      r4 = ctx->gpr[4];
      r5 = ctx->gpr[5];
      r6 = ctx->gpr[6];
      cr = ctx->cr;
      xer = ctx->xer;
      Xlat::StoreTested32(r31 + 0x2D0, r30);
      r3 = kRunQueues + (r30 << 3);
      Xlat::StoreTested32(r31 + 0x2DC, r3);
      r4 = Xlat::Load32(r3 + 4);  // tail
      cr = WithCrField(cr, 0, CompareUnsigned(r4, 0, xer));
      if (r4 == 0) {
        Xlat::StoreTested32(r3 + 0, r31);
      } else {
        Xlat::StoreTested32(r4 + 0x2E0, r31);
      }
      Xlat::StoreTested32(r31 + 0x2E4, r4);
      r0 = 0;
      Xlat::StoreTested32(r31 + 0x2E0, r0);
      Xlat::StoreTested32(r3 + 4, r31);
      r5 = Xlat::Load32(r31 + 0x2D0);
      r0 = Xlat::SubtractFromCarrying(r5, 31, xer);  // subfic r0,r5,31
      r4 = Xlat::Slw(1, r0);
      r6 = Xlat::Load32(r13 - 0x6F10u) | r4;
      Xlat::StoreTested32(r13 - 0x6F10u, r6);
      r0 = 1;
      Xlat::StoreTested32(r13 - 0x6F0Cu, r0);
    }
  } else {
    cr = WithCrField(cr, 0, CompareSigned(state, 4, xer));
    if (state == 4) {
      // Waiting: unlink from its wait queue, re-insert by the new priority.
      const uint32_t queue = Xlat::Load32(r31 + 0x2DC);
      r5 = Xlat::Load32(r31 + 0x2E0);  // next
      r6 = Xlat::Load32(r31 + 0x2E4);  // previous
      if (r5 == 0) {
        Xlat::StoreTested32(queue + 4, r6);
      } else {
        Xlat::StoreTested32(r5 + 0x2E4, r6);
      }
      if (r6 == 0) {
        Xlat::StoreTested32(queue + 0, r5);
      } else {
        Xlat::StoreTested32(r6 + 0x2E0, r5);
      }
      Xlat::StoreTested32(r31 + 0x2D0, r30);
      // First queued thread with a greater priority value.
      r5 = Xlat::Load32(queue + 0);
      while (r5 != 0) {
        r0 = Xlat::Load32(r5 + 0x2D0);
        cr = WithCrField(cr, 0, CompareSigned(r0, r30, xer));
        if (static_cast<int32_t>(r0) > static_cast<int32_t>(r30)) break;
        r5 = Xlat::Load32(r5 + 0x2E0);
      }
      cr = WithCrField(cr, 0, CompareUnsigned(r5, 0, xer));
      if (r5 == 0) {
        r6 = Xlat::Load32(queue + 4);
        if (r6 == 0) {
          Xlat::StoreTested32(queue + 0, r31);
        } else {
          Xlat::StoreTested32(r6 + 0x2E0, r31);
        }
        Xlat::StoreTested32(r31 + 0x2E4, r6);
        r0 = 0;
        Xlat::StoreTested32(r31 + 0x2E0, r0);
        Xlat::StoreTested32(queue + 4, r31);
      } else {
        Xlat::StoreTested32(r31 + 0x2E0, r5);
        r6 = Xlat::Load32(r5 + 0x2E4);
        Xlat::StoreTested32(r5 + 0x2E4, r31);
        Xlat::StoreTested32(r31 + 0x2E4, r6);
        if (r6 == 0) {
          Xlat::StoreTested32(queue + 0, r31);
        } else {
          Xlat::StoreTested32(r6 + 0x2E0, r31);
        }
      }
      r3 = queue;
      r4 = Xlat::Load32(r31 + 0x2F0);  // the mutex it waits on
      cr = WithCrField(cr, 0, CompareUnsigned(r4, 0, xer));
      if (r4 != 0) result = Xlat::Load32(r4 + 8);  // its owner
    }
  }
  // lwz r0,28(r1); lwz r31,20(r1); lwz r30,16(r1); addi r1,r1,24; mtlr r0
  const uint32_t saved = Xlat::Load32(r1 + 28);
  r31 = Xlat::Load32(r1 + 20);
  r30 = Xlat::Load32(r1 + 16);
  r1 += 24;
  ctx->gpr[0] = saved;
  ctx->gpr[1] = r1;
  ctx->gpr[3] = result;
  ctx->gpr[4] = r4;
  ctx->gpr[5] = r5;
  ctx->gpr[6] = r6;
  ctx->gpr[30] = r30;
  ctx->gpr[31] = r31;
  ctx->cr = cr;
  ctx->xer = xer;
  ctx->lr = saved;
}

// guest-function: name=__OSReschedule
extern "C" void func_801080E8(CpuContext* ctx) {
  uint32_t r1 = ctx->gpr[1];
  // mflr r0; stw r0,4(r1); stwu r1,-8(r1)
  uint32_t r0 = ctx->lr;
  Xlat::Store32(r1 + 4, r0);
  Xlat::Store32(r1 - 8, r1);
  r1 -= 8;
  const uint32_t hint = Xlat::Load32(ctx->gpr[13] - 0x6F0Cu);
  ctx->cr = WithCrField(ctx->cr, 0, CompareSigned(hint, 0, ctx->xer));
  if (hint != 0) {
    ctx->gpr[0] = hint;
    ctx->gpr[1] = r1;
    ctx->gpr[3] = 0;
    ctx->lr = 0x80108108u;
    InvokeDirectCpu<0x80107EE8>(ctx);  // SelectThread(FALSE)
    r1 = ctx->gpr[1];
  }
  r0 = Xlat::Load32(r1 + 12);
  ctx->gpr[0] = r0;
  ctx->gpr[1] = r1 + 8;
  ctx->lr = r0;
}

// guest-function: name=OSYieldThread
extern "C" void func_80108118(CpuContext* ctx) {
  uint32_t r1 = ctx->gpr[1];
  // mflr r0; stw r0,4(r1); stwu r1,-16(r1); stw r31,12(r1)
  const uint32_t lr = ctx->lr;
  Xlat::Store32(r1 + 4, lr);
  Xlat::Store32(r1 - 16, r1);
  r1 -= 16;
  Xlat::Store32(r1 + 12, ctx->gpr[31]);
  ctx->gpr[0] = lr;
  ctx->gpr[1] = r1;
  InvokeDirectCpu<0x80105BD4>(ctx);  // OSDisableInterrupts
  const uint32_t r31 = ctx->gpr[3];
  ctx->gpr[31] = r31;
  ctx->gpr[3] = 1;
  ctx->lr = 0x80108138u;
  InvokeDirectCpu<0x80107EE8>(ctx);  // SelectThread(TRUE)
  ctx->gpr[3] = ctx->gpr[31];
  InvokeDirectCpu<0x80105BFC>(ctx);  // OSRestoreInterrupts
  r1 = ctx->gpr[1];
  const uint32_t r0 = Xlat::Load32(r1 + 20);
  ctx->gpr[31] = Xlat::Load32(r1 + 12);
  ctx->gpr[0] = r0;
  ctx->gpr[1] = r1 + 16;
  ctx->lr = r0;
}
