// Hand-written translation, in the generated form, of the OS library's
// switch to real mode, the release of a thread's mutexes and the two small
// routines the reboot code uses around it.
#include <cstdint>

#include "generated/samples/os_threads_time/os_threads_time.h"
#include "generated/translated.h"

using Xlat::CompareUnsigned;
using Xlat::WithCrField;

// guest-function: name=RealMode
extern "C" void func_80106600(CpuContext* ctx) {
  // clrlwi r3,r3,2; mtsrr0 r3; mfmsr r3; rlwinm r3,r3,0,28,25; mtsrr1 r3; rfi
  uint32_t r3 = ctx->gpr[3] & 0x3FFFFFFFu;
  ctx->srr0 = r3;
  r3 = PpcMfmsrInline(ctx) & ~0x30u;
  ctx->srr1 = r3;
  // The return from interrupt ends the function like a blr.
  ctx->gpr[3] = r3;
}

// guest-function: name=__OSUnlockAllMutex
extern "C" void func_80106738(CpuContext* ctx) {
  uint32_t r1 = ctx->gpr[1];
  uint32_t r3 = ctx->gpr[3];
  uint32_t r4 = ctx->gpr[4];
  uint32_t r5 = ctx->gpr[5];
  uint32_t cr = ctx->cr;
  const uint32_t xer = ctx->xer;
  // mflr r0; stw r0,4(r1); stwu r1,-24(r1); stw r31,20(r1); stw r30,16(r1)
  uint32_t r0 = ctx->lr;
  Xlat::Store32(r1 + 4, r0);
  Xlat::Store32(r1 - 24, r1);
  r1 -= 24;
  Xlat::Store32(r1 + 20, ctx->gpr[31]);
  Xlat::Store32(r1 + 16, ctx->gpr[30]);
  uint32_t r31 = r3;  // the thread
  uint32_t r30;
  for (;;) {
    r30 = Xlat::Load32(r31 + 0x2F4);  // held-mutex queue head
    cr = WithCrField(cr, 0, CompareUnsigned(r30, 0, xer));
    if (r30 == 0) break;
    r4 = Xlat::Load32(r30 + 0x10);  // its next link
    cr = WithCrField(cr, 0, CompareUnsigned(r4, 0, xer));
    r0 = 0;
    if (r4 == 0) {
      Xlat::StoreTested32(r31 + 0x2F8, r0);  // queue now empty: tail = 0
    } else {
      Xlat::StoreTested32(r4 + 0x14, r0);  // next->prev = 0
    }
    Xlat::StoreTested32(r31 + 0x2F4, r4);
    Xlat::StoreTested32(r30 + 0xC, r0);  // lock count
    Xlat::StoreTested32(r30 + 0x8, r0);  // owner
    r3 = r30;                            // the mutex's waiter queue
    // OSWakeupThread reads and writes r0, r1, r3 to r5, r30, r31 and CR.
    ctx->gpr[0] = r0;
    ctx->gpr[1] = r1;
    ctx->gpr[3] = r3;
    ctx->gpr[4] = r4;
    ctx->gpr[5] = r5;
    ctx->gpr[30] = r30;
    ctx->gpr[31] = r31;
    ctx->cr = cr;
    ctx->lr = 0x80106784u;
    InvokeDirectCpu<0x801087F4>(ctx);  // OSWakeupThread
    r0 = ctx->gpr[0];
    r1 = ctx->gpr[1];
    r3 = ctx->gpr[3];
    r4 = ctx->gpr[4];
    r5 = ctx->gpr[5];
    r30 = ctx->gpr[30];
    r31 = ctx->gpr[31];
    cr = ctx->cr;
  }
  // lwz r0,28(r1); lwz r31,20(r1); lwz r30,16(r1); addi r1,r1,24; mtlr r0
  r0 = Xlat::Load32(r1 + 28);
  r31 = Xlat::Load32(r1 + 20);
  r30 = Xlat::Load32(r1 + 16);
  r1 += 24;
  ctx->gpr[0] = r0;
  ctx->gpr[1] = r1;
  ctx->gpr[3] = r3;
  ctx->gpr[4] = r4;
  ctx->gpr[5] = r5;
  ctx->gpr[30] = r30;
  ctx->gpr[31] = r31;
  ctx->cr = cr;
  ctx->lr = r0;
}

// guest-function: unnamed
extern "C" void func_801067A8(CpuContext* ctx) {
  uint32_t r1 = ctx->gpr[1];
  const uint32_t r3 = ctx->gpr[3];
  // mflr r0; stw r0,4(r1); stwu r1,-24(r1); stw r31,20(r1); mr r31,r3
  const uint32_t r0 = ctx->lr;
  Xlat::Store32(r1 + 4, r0);
  Xlat::Store32(r1 - 24, r1);
  r1 -= 24;
  Xlat::Store32(r1 + 20, ctx->gpr[31]);
  const uint32_t r31 = r3;
  ctx->gpr[0] = r0;
  ctx->gpr[1] = r1;
  ctx->gpr[31] = r31;
  InvokeDirectCpu<0x80105BD4>(ctx);  // OSDisableInterrupts
  InvokeDirectCpu<0x80104D50>(ctx);  // ICFlashInvalidate
  // mtlr r31; blr: the guest jumps to r3, here the host caller gets control
  // back with that target in LR and the frame still pushed.
  ctx->lr = r31;
}

// guest-function: name=Callback
extern "C" void func_801067E8(CpuContext* ctx) {
  const uint32_t r0 = 1;
  Xlat::StoreTested32(ctx->gpr[13] - 0x6F40u, r0);  // reboot prepared
  ctx->gpr[0] = r0;
}
