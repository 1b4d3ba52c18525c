// Synthetic guest functions in the generated form (see contract_samples.h).
// Each carries its guest listing as comments; the host code is what a
// translator emits for it: registers in locals, stores before calls by the
// callee's register summary, LR literals only for callees that read LR,
// reloads after calls, write-back of changed registers at every return.
#include "tests/generated/contract_samples.h"

#include <bit>
#include <cstdint>

using contract_samples::g_probe;

extern "C" {

// 81FF0000  add r3,r3,r4
// 81FF0004  blr
// Summary: reads r3, r4; writes r3; no LR.
void func_81FF0000(CpuContext* ctx) {
  g_probe.seen.push_back(*ctx);
  uint32_t r3 = ctx->gpr[3];
  const uint32_t r4 = ctx->gpr[4];
  r3 = r3 + r4;
  ctx->gpr[3] = r3;
}

// 81FF0020  mflr r3
// 81FF0024  blr
// Summary: writes r3; reads LR.
void func_81FF0020(CpuContext* ctx) {
  g_probe.seen.push_back(*ctx);
  const uint32_t r3 = ctx->lr;
  ctx->gpr[3] = r3;
}

// 81FF0100  stwu r1,-16(r1)
// 81FF0104  mflr r0
// 81FF0108  stw r0,20(r1)
// 81FF010C  stw r31,12(r1)
// 81FF0110  mr r31,r3
// 81FF0114  li r5,7
// 81FF0118  addi r3,r3,1
// 81FF011C  bl 0x81FF0000
// 81FF0120  add r31,r3,r31
// 81FF0124  bl 0x81FF0020
// 81FF0128  lwz r0,20(r1)
// 81FF012C  mtlr r0
// 81FF0130  mr r4,r31
// 81FF0134  lwz r31,12(r1)
// 81FF0138  addi r1,r1,16
// 81FF013C  blr
void func_81FF0100(CpuContext* ctx) {
  uint32_t r1 = ctx->gpr[1];
  uint32_t r3 = ctx->gpr[3];
  uint32_t r31 = ctx->gpr[31];
  Xlat::Store32(r1 - 16, r1);
  r1 = r1 - 16;
  uint32_t r0 = ctx->lr;
  Xlat::Store32(r1 + 20, r0);
  Xlat::Store32(r1 + 12, r31);
  r31 = r3;
  const uint32_t r5 = 7;
  r3 = r3 + 1;
  // Callee summary {r3, r4}: r3 changed and named, r1 changed. r0, r5 and
  // r31 are changed but not named; the callee reads no LR.
  ctx->gpr[1] = r1;
  ctx->gpr[3] = r3;
  func_81FF0000(ctx);
  r3 = ctx->gpr[3];
  r31 = r3 + r31;
  // Callee summary {r3 written, LR read}: the literal return address.
  ctx->gpr[3] = r3;
  ctx->lr = 0x81FF0128u;
  func_81FF0020(ctx);
  r3 = ctx->gpr[3];
  // Reloaded from the frame after the calls.
  r0 = Xlat::Load32(r1 + 20);
  const uint32_t lr = r0;
  const uint32_t r4 = r31;
  r31 = Xlat::Load32(r1 + 12);
  r1 = r1 + 16;
  ctx->gpr[0] = r0;
  ctx->gpr[1] = r1;
  ctx->gpr[3] = r3;
  ctx->gpr[4] = r4;
  ctx->gpr[5] = r5;
  ctx->gpr[31] = r31;
  ctx->lr = lr;
}

// 81FF0200  fadd f1,f1,f1
// 81FF0204  fmr f31,f1
// 81FF0208  fneg f13,f1
// 81FF020C  blr
// FPR mask: f31 (its slot is left changed).
void func_81FF0200(CpuContext* ctx) {
  g_probe.seen.push_back(*ctx);
  double f1 = std::bit_cast<double>(ctx->fpr[1]);
  f1 = f1 + f1;
  const double f31 = f1;
  const double f13 = PpcFnegInline(f1);
  ctx->fpr[1] = std::bit_cast<uint64_t>(f1);
  ctx->fpr[13] = std::bit_cast<uint64_t>(f13);
  ctx->fpr[31] = std::bit_cast<uint64_t>(f31);
}

// 81FF0220  stwu r1,-16(r1)
// 81FF0224  mflr r0
// 81FF0228  stw r0,20(r1)
// 81FF022C  bl 0x81FF0200
// 81FF0230  fadd f1,f1,f31
// 81FF0234  lwz r0,20(r1)
// 81FF0238  mtlr r0
// 81FF023C  addi r1,r1,16
// 81FF0240  blr
void func_81FF0220(CpuContext* ctx) {
  uint32_t r1 = ctx->gpr[1];
  Xlat::Store32(r1 - 16, r1);
  r1 = r1 - 16;
  uint32_t r0 = ctx->lr;
  Xlat::Store32(r1 + 20, r0);
  // Callee summary {f1, f13, f31}; none of them changed here. r1 changed.
  ctx->gpr[1] = r1;
  DispatchKnownTranslatedCpuTargetStatic<0x81FF0200u>(ctx);
  double f1 = std::bit_cast<double>(ctx->fpr[1]);
  const double f31 = std::bit_cast<double>(ctx->fpr[31]);
  f1 = f1 + f31;
  r0 = Xlat::Load32(r1 + 20);
  const uint32_t lr = r0;
  r1 = r1 + 16;
  ctx->gpr[0] = r0;
  ctx->gpr[1] = r1;
  ctx->lr = lr;
  ctx->fpr[1] = std::bit_cast<uint64_t>(f1);
}

// 81FF0300  li r3,5
// 81FF0304  li r30,0x30
// 81FF0308  bl 0x81FF0380          (replaced routine; summary {r3}, reads LR)
// 81FF030C  addi r3,r3,1
// 81FF0310  add r4,r30,r3
// 81FF0314  blr
void func_81FF0300(CpuContext* ctx) {
  uint32_t r3 = 5;
  const uint32_t r30 = 0x30;
  ctx->gpr[3] = r3;
  ctx->lr = 0x81FF030Cu;
  InvokeDirectCpu<contract_samples::kReplacedRoutine>(ctx);
  r3 = ctx->gpr[3];
  r3 = r3 + 1;
  const uint32_t r4 = r30 + r3;
  ctx->gpr[3] = r3;
  ctx->gpr[4] = r4;
  ctx->gpr[30] = r30;
}

// 81FF0340  bl 0x81FF03C0          (outside the translated code, nothing registered)
// 81FF0344  blr
void func_81FF0340(CpuContext* ctx) {
  ctx->lr = 0x81FF0344u;
  InvokeDirectCpu<contract_samples::kUnregisteredRoutine>(ctx);
}

// 81FF0400  stwu r1,-16(r1)
// 81FF0404  mflr r0
// 81FF0408  stw r0,20(r1)
// 81FF040C  lwz r12,0(r3)
// 81FF0410  mtctr r12
// 81FF0414  li r29,1
// 81FF0418  bctrl
// 81FF041C  addi r3,r29,100
// 81FF0420  lwz r0,20(r1)
// 81FF0424  mtlr r0
// 81FF0428  addi r1,r1,16
// 81FF042C  blr
void func_81FF0400(CpuContext* ctx) {
  uint32_t r1 = ctx->gpr[1];
  uint32_t r3 = ctx->gpr[3];
  Xlat::Store32(r1 - 16, r1);
  r1 = r1 - 16;
  uint32_t r0 = ctx->lr;
  Xlat::Store32(r1 + 20, r0);
  const uint32_t r12 = Xlat::Load32(r3);
  uint32_t r29 = 1;
  // An unknown target's summary is everything: store every changed register.
  ctx->gpr[0] = r0;
  ctx->gpr[1] = r1;
  ctx->gpr[12] = r12;
  ctx->gpr[29] = r29;
  Xlat::CallThroughCtr(ctx, r12, 0x81FF041Cu);
  // ...and reload every register used afterwards.
  r1 = ctx->gpr[1];
  r29 = ctx->gpr[29];
  r3 = r29 + 100;
  r0 = Xlat::Load32(r1 + 20);
  const uint32_t lr = r0;
  r1 = r1 + 16;
  ctx->gpr[0] = r0;
  ctx->gpr[1] = r1;
  ctx->gpr[3] = r3;
  ctx->lr = lr;
}

// 81FF0480  addi r29,r29,41
// 81FF0484  blr
void func_81FF0480(CpuContext* ctx) {
  g_probe.seen.push_back(*ctx);
  const uint32_t r29 = ctx->gpr[29] + 41;
  ctx->gpr[29] = r29;
}

// 81FF04C0  mflr r0
// 81FF04C4  stw r0,4(r1)
// 81FF04C8  lwz r12,0(r3)
// 81FF04CC  mtlr r12
// 81FF04D0  blrl
// 81FF04D4  lwz r0,4(r1)
// 81FF04D8  mtlr r0
// 81FF04DC  blr
void func_81FF04C0(CpuContext* ctx) {
  uint32_t r1 = ctx->gpr[1];
  const uint32_t r3 = ctx->gpr[3];
  uint32_t r0 = ctx->lr;
  Xlat::Store32(r1 + 4, r0);
  const uint32_t r12 = Xlat::Load32(r3);
  ctx->gpr[0] = r0;
  ctx->gpr[12] = r12;
  Xlat::CallThroughLr(ctx, r12, 0x81FF04D4u);
  r1 = ctx->gpr[1];
  r0 = Xlat::Load32(r1 + 4);
  ctx->gpr[0] = r0;
  ctx->lr = r0;
}

// 81FF0500  cmplwi r3,3
// 81FF0504  bgt 0x81FF0534
// 81FF0508  lis r4,0x81FE           table at 0x81FE0000: 051C, 0524, 052C, 0524
// 81FF050C  slwi r0,r3,2
// 81FF0510  lwzx r0,r4,r0
// 81FF0514  mtctr r0
// 81FF0518  bctr
// 81FF051C  li r3,100
// 81FF0520  blr
// 81FF0524  li r3,200
// 81FF0528  blr
// 81FF052C  li r3,300
// 81FF0530  blr
// 81FF0534  li r3,-1
// 81FF0538  blr
void func_81FF0500(CpuContext* ctx) {
  uint32_t r0 = ctx->gpr[0];
  uint32_t r3 = ctx->gpr[3];
  uint32_t r4 = ctx->gpr[4];
  uint32_t ctr = ctx->ctr;
  uint32_t cr = ctx->cr;
  const uint32_t xer = ctx->xer;
  cr = Xlat::WithCrField(cr, 0, Xlat::CompareUnsigned(r3, 3, xer));
  if ((Xlat::CrField(cr, 0) & PpcReg::kCrGT) != 0) goto case_81FF0534;
  r4 = 0x81FE0000u;
  r0 = r3 << 2;
  r0 = Xlat::Load32(r4 + r0);
  ctr = r0;
  switch (ctr) {
    case contract_samples::kJumpCaseA: goto case_81FF051C;
    case contract_samples::kJumpCaseB: goto case_81FF0524;
    case contract_samples::kJumpCaseC: goto case_81FF052C;
    default:
      // Not a case known when translating: leave through the registry.
      ctx->gpr[0] = r0;
      ctx->gpr[3] = r3;
      ctx->gpr[4] = r4;
      ctx->cr = cr;
      Xlat::JumpThroughCtr(ctx, ctr);
      return;
  }
case_81FF051C:
  r3 = 100;
  goto exit;
case_81FF0524:
  r3 = 200;
  goto exit;
case_81FF052C:
  r3 = 300;
  goto exit;
case_81FF0534:
  r3 = 0xFFFFFFFFu;
exit:
  ctx->gpr[0] = r0;
  ctx->gpr[3] = r3;
  ctx->gpr[4] = r4;
  ctx->ctr = ctr;
  ctx->cr = cr;
}

// Case entry functions: the code from the label to the end of 0x81FF0500.
void func_81FF0524(CpuContext* ctx) {
  ++g_probe.caseEntryCalls;
  ctx->gpr[3] = 200;
}
void func_81FF052C(CpuContext* ctx) {
  ++g_probe.caseEntryCalls;
  ctx->gpr[3] = 300;
}

// 81FF0600  stmw r28,16(r3)
// 81FF0604  stw r1,4(r3)
// 81FF0608  blr
// One store group from r3 + 4 to r3 + 0x20.
void func_81FF0600(CpuContext* ctx) {
  const uint32_t r1 = ctx->gpr[1];
  const uint32_t r3 = ctx->gpr[3];
  const Xlat::AccessGroup block = Xlat::AccessGroup::ForStores(r3 + 4, 0x1C);
  block.StoreWordPair(0xC, ctx->gpr[28], ctx->gpr[29]);
  block.StoreWordPair(0x14, ctx->gpr[30], ctx->gpr[31]);
  block.Store32(0, r1);
}

// 81FF0680  lwz r3,-32184(r13)
// 81FF0684  lwz r4,-28668(r13)
// 81FF0688  add r3,r3,r4
// 81FF068C  blr
// One load group over r13 - 32184 .. r13 - 28664 (3,520 bytes).
void func_81FF0680(CpuContext* ctx) {
  const uint32_t r13 = ctx->gpr[13];
  const Xlat::AccessGroup smallData = Xlat::AccessGroup::ForLoads(r13 - 32184u, 3520);
  uint32_t r3 = smallData.Load32(0);
  const uint32_t r4 = smallData.Load32(3516);
  r3 = r3 + r4;
  ctx->gpr[3] = r3;
  ctx->gpr[4] = r4;
}

// 81FF0700  lis r4,0xCC01
// 81FF0704  stb r5,-0x8000(r4)
// 81FF0708  stb r6,-0x8000(r4)
// 81FF070C  stb r7,-0x8000(r4)
// 81FF0710  stb r8,-0x8000(r4)
// 81FF0714  sth r9,-0x8000(r4)
// 81FF0718  stw r10,-0x8000(r4)
// 81FF071C  stfs f1,-0x8000(r4)
// 81FF0720  blr
void func_81FF0700(CpuContext* ctx) {
  const uint32_t r4 = 0xCC010000u;
  Xlat::PipeStore8(ctx->gpr[5]);
  Xlat::PipeStore8(ctx->gpr[6]);
  Xlat::PipeStore8(ctx->gpr[7]);
  Xlat::PipeStore8(ctx->gpr[8]);
  Xlat::PipeStore16(ctx->gpr[9]);
  Xlat::PipeStore32(ctx->gpr[10]);
  Xlat::PipeStoreFloat32(std::bit_cast<double>(ctx->fpr[1]));
  ctx->gpr[4] = r4;
}

// 81FF0740: the listing of 0x81FF0700, its pipe stores issued as one burst.
void func_81FF0740(CpuContext* ctx) {
  const uint32_t r4 = 0xCC010000u;
  Xlat::PipeBurst<15> burst;
  burst.Put8(ctx->gpr[5]);
  burst.Put8(ctx->gpr[6]);
  burst.Put8(ctx->gpr[7]);
  burst.Put8(ctx->gpr[8]);
  burst.Put16(ctx->gpr[9]);
  burst.Put32(ctx->gpr[10]);
  burst.PutFloat32(std::bit_cast<double>(ctx->fpr[1]));
  burst.Send();
  ctx->gpr[4] = r4;
}

// 81FF0900  li r4,10
// 81FF0904  b 0x81FF0000
// A tail transfer: the exit write-back, then the callee with LR as the caller
// received it, then nothing more.
void func_81FF0900(CpuContext* ctx) {
  const uint32_t r4 = 10;
  ctx->gpr[4] = r4;
  func_81FF0000(ctx);
}

// 81FF0920  fmr f1,f2
// 81FF0924  b 0x81FF0200
void func_81FF0920(CpuContext* ctx) {
  const double f1 = std::bit_cast<double>(ctx->fpr[2]);
  ctx->fpr[1] = std::bit_cast<uint64_t>(f1);
  DispatchKnownTranslatedCpuTargetStatic<0x81FF0200u>(ctx);
}

// 81FF0A00  stwu r1,-32(r1)
// 81FF0A04  mflr r0
// 81FF0A08  stw r0,36(r1)
// 81FF0A0C  stmw r29,20(r1)
// 81FF0A10  li r29,0
// 81FF0A14  bl 0x81FF0000          (summary {r3, r4}, no LR)
// 81FF0A18  lmw r29,20(r1)
// 81FF0A1C  lwz r0,36(r1)
// 81FF0A20  mtlr r0
// 81FF0A24  addi r1,r1,32
// 81FF0A28  blr
// The set-up is one group from the new r1 to the end of the LR save word
// (old r1 - 32, 40 bytes); the tear-down one from the lmw block to the end of
// the LR word (new r1 + 20, 20 bytes).
void func_81FF0A00(CpuContext* ctx) {
  uint32_t r1 = ctx->gpr[1];
  uint32_t r0 = ctx->lr;
  const Xlat::AccessGroup setUp = Xlat::AccessGroup::ForStores(r1 - 32, 40);
  setUp.Store32(0, r1);
  r1 = r1 - 32;
  setUp.Store32(36, r0);
  setUp.Store32(20, ctx->gpr[29]);
  setUp.StoreWordPair(24, ctx->gpr[30], ctx->gpr[31]);
  uint32_t r29 = 0;
  ctx->gpr[1] = r1;
  func_81FF0000(ctx);
  const Xlat::AccessGroup tearDown = Xlat::AccessGroup::ForLoads(r1 + 20, 20);
  r29 = tearDown.Load32(0);
  const uint64_t r30r31 = tearDown.LoadWordPair(4);
  r0 = tearDown.Load32(16);
  r1 = r1 + 32;
  ctx->gpr[0] = r0;
  ctx->gpr[1] = r1;
  ctx->gpr[29] = r29;
  ctx->gpr[30] = static_cast<uint32_t>(r30r31 >> 32);
  ctx->gpr[31] = static_cast<uint32_t>(r30r31);
  ctx->lr = r0;
}

}  // extern "C"
