// Hand-written translations, in the generated form, of the C runtime's memory
// routines at the bottom of the executable: memset, __fill_mem, memcpy and
// __flush_cache.
#include "generated/samples/startup/startup_functions.h"
#include "generated/translated.h"

// memset(r3 = dest, r4 = byte, r5 = count) -> r3 = dest.
//
//   8000518C  stwu r1,-16(r1) ; mflr r0 ; stw r0,20(r1) ; stw r31,12(r1)
//   8000519C  mr   r31,r3     ; bl __fill_mem
//   800051A4  mr   r3,r31     ; lwz r0,20(r1) ; lwz r31,12(r1) ; mtlr r0
//   800051B4  addi r1,r1,16   ; blr
//
// __fill_mem reads no LR and touches neither r31 nor r1's slot beyond what is
// stored here; r3 is unchanged before the call and so is not stored.
// guest-function: name=memset
extern "C" void func_8000518C(CpuContext* ctx) {
  const uint32_t r3 = ctx->gpr[3];
  uint32_t r1 = ctx->gpr[1];
  Xlat::Store32(r1 - 16, r1);
  r1 -= 16;
  uint32_t r0 = ctx->lr;
  Xlat::Store32(r1 + 20, r0);
  Xlat::Store32(r1 + 12, ctx->gpr[31]);
  uint32_t r31 = r3;
  ctx->gpr[0] = r0;
  ctx->gpr[1] = r1;
  func_800051BC(ctx);
  const uint32_t result = r31;
  r0 = Xlat::Load32(r1 + 20);
  r31 = Xlat::Load32(r1 + 12);
  r1 += 16;
  ctx->gpr[0] = r0;
  ctx->gpr[1] = r1;
  ctx->gpr[3] = result;
  ctx->gpr[31] = r31;
  ctx->lr = r0;
}

// __fill_mem(r3 = dest, r4 = value, r5 = count): fills with the low byte of r4.
// Below 32 bytes it stores byte by byte; otherwise it aligns the destination
// to 4 with single bytes, stores 32-byte blocks of the byte repeated four
// times, then whole words, then the remaining bytes. The counters run down
// with addic. (XER[CA], CR0). r0 is written only on the long path; on the
// short path its incoming value is written back.
//
// Every store is tested: the destination is whatever the caller passed.
// guest-function: name=__fill_mem
extern "C" void func_800051BC(CpuContext* ctx) {
  uint32_t r0 = ctx->gpr[0];
  const uint32_t r3 = ctx->gpr[3];
  uint32_t r4 = ctx->gpr[4] & 0xFFu;  // clrlwi r4,r4,24
  uint32_t r5 = ctx->gpr[5];
  uint32_t xer = ctx->xer;
  uint32_t cr = ctx->cr;
  uint32_t r6 = r3 - 1;  // stbu/stwu walk from one before the next store

  if (r5 >= 32) {  // cmplwi cr1,r5,32 ; blt cr1,bytes
    cr = Xlat::WithCrField(cr, 1, Xlat::CompareUnsigned(r5, 32, xer));
    r0 = (~r6) & 3u;  // nor r0,r6,r6 ; clrlwi. r0,r0,30: bytes up to alignment
    cr = Xlat::WithRecord(cr, r0, xer);
    if (r0 != 0) {
      r5 -= r0;
      do {
        r0 = Xlat::AddCarrying(r0, 0xFFFFFFFFu, xer);  // addic. r0,r0,-1
        cr = Xlat::WithRecord(cr, r0, xer);
        r6 += 1;
        Xlat::StoreTested8(r6, r4);
      } while (r0 != 0);
    }
    if (r4 != 0) {  // replicate the byte into every byte of the word
      r4 = r4 | (r4 << 8);
      r4 = r4 | (r4 << 16);
    }
    r0 = r5 >> 5;  // srwi. r0,r5,5
    cr = Xlat::WithRecord(cr, r0, xer);
    r6 -= 3;  // now one word before the next word store
    if (r0 != 0) {
      do {
        for (uint32_t k = 4; k <= 32; k += 4) Xlat::StoreTested32(r6 + k, r4);
        r6 += 32;
        r0 = Xlat::AddCarrying(r0, 0xFFFFFFFFu, xer);
        cr = Xlat::WithRecord(cr, r0, xer);
      } while (r0 != 0);
    }
    r0 = (r5 >> 2) & 7u;  // rlwinm. r0,r5,30,29,31: words left
    cr = Xlat::WithRecord(cr, r0, xer);
    if (r0 != 0) {
      do {
        r6 += 4;
        Xlat::StoreTested32(r6, r4);
        r0 = Xlat::AddCarrying(r0, 0xFFFFFFFFu, xer);
        cr = Xlat::WithRecord(cr, r0, xer);
      } while (r0 != 0);
    }
    r6 += 3;
    r5 &= 3u;  // clrlwi r5,r5,30
  } else {
    cr = Xlat::WithCrField(cr, 1, Xlat::CompareUnsigned(r5, 32, xer));
  }
  // bytes: cmplwi r5,0 ; beqlr ; then addic. r5,r5,-1 per byte
  cr = Xlat::WithCrField(cr, 0, Xlat::CompareUnsigned(r5, 0, xer));
  while (r5 != 0) {
    r5 = Xlat::AddCarrying(r5, 0xFFFFFFFFu, xer);
    cr = Xlat::WithRecord(cr, r5, xer);
    r6 += 1;
    Xlat::StoreTested8(r6, r4);
  }
  ctx->gpr[0] = r0;
  ctx->gpr[4] = r4;
  ctx->gpr[5] = r5;
  ctx->gpr[6] = r6;
  ctx->cr = cr;
  ctx->xer = xer;
}

// memcpy(r3 = dest, r4 = src, r5 = count) -> r3 = dest. Copies backwards,
// from the last byte down, when the source lies below the destination, so an
// overlapping destination receives the source as it was.
//
//   80005274  cmplw r4,r3 ; blt backwards
//             addi r4,r4,-1 ; addi r6,r3,-1 ; addi r5,r5,1 ; b test
//   loop:     lbzu r0,1(r4) ; stbu r0,1(r6)
//   test:     subic. r5,r5,1 ; bne loop ; blr
//   backwards: add r4,r4,r5 ; add r6,r3,r5 ; addi r5,r5,1 ; b test2
//   loop2:    lbzu r0,-1(r4) ; stbu r0,-1(r6)
//   test2:    subic. r5,r5,1 ; bne loop2 ; blr
//
// r0 changes only when a byte is copied, so its incoming value is written
// back for a count of 0.
// guest-function: name=memcpy
extern "C" void func_80005274(CpuContext* ctx) {
  uint32_t r0 = ctx->gpr[0];
  const uint32_t r3 = ctx->gpr[3];
  uint32_t r4 = ctx->gpr[4];
  uint32_t r5 = ctx->gpr[5];
  uint32_t xer = ctx->xer;
  uint32_t cr = ctx->cr;
  uint32_t r6;
  cr = Xlat::WithCrField(cr, 0, Xlat::CompareUnsigned(r4, r3, xer));
  if (r4 < r3) {
    r4 += r5;
    r6 = r3 + r5;
    r5 += 1;
    for (;;) {
      r5 = Xlat::AddCarrying(r5, 0xFFFFFFFFu, xer);  // subic. r5,r5,1
      cr = Xlat::WithRecord(cr, r5, xer);
      if (r5 == 0) break;
      r4 -= 1;
      r0 = Xlat::Load8(r4);
      r6 -= 1;
      Xlat::StoreTested8(r6, r0);
    }
  } else {
    r4 -= 1;
    r6 = r3 - 1;
    r5 += 1;
    for (;;) {
      r5 = Xlat::AddCarrying(r5, 0xFFFFFFFFu, xer);
      cr = Xlat::WithRecord(cr, r5, xer);
      if (r5 == 0) break;
      r4 += 1;
      r0 = Xlat::Load8(r4);
      r6 += 1;
      Xlat::StoreTested8(r6, r0);
    }
  }
  ctx->gpr[0] = r0;
  ctx->gpr[4] = r4;
  ctx->gpr[5] = r5;
  ctx->gpr[6] = r6;
  ctx->cr = cr;
  ctx->xer = xer;
}

// __flush_cache(r3 = start, r4 = length): data-cache store, sync and
// instruction-cache invalidate for every 8-byte step of the range. The cache
// instructions have no effect on the host; only the registers remain.
//
//   80005538  lis r5,0xFFFF ; ori r5,r5,0xFFF1 ; and r5,r5,r3
//             subf r3,r5,r3 ; add r4,r4,r3
//   loop:     dcbst 0,r5 ; sync ; icbi 0,r5 ; addic r5,r5,8
//             addic. r4,r4,-8 ; bge loop ; isync ; blr
// guest-function: name=__flush_cache
extern "C" void func_80005538(CpuContext* ctx) {
  uint32_t r3 = ctx->gpr[3];
  uint32_t r4 = ctx->gpr[4];
  uint32_t xer = ctx->xer;
  uint32_t r5 = r3 & 0xFFFFFFF1u;
  r3 -= r5;
  r4 += r3;
  uint32_t cr0;
  do {
    r5 = Xlat::AddCarrying(r5, 8, xer);
    r4 = Xlat::AddCarrying(r4, 0xFFFFFFF8u, xer);
    cr0 = Xlat::CompareSigned(r4, 0, xer);
  } while (static_cast<int32_t>(r4) >= 0);
  ctx->gpr[3] = r3;
  ctx->gpr[4] = r4;
  ctx->gpr[5] = r5;
  ctx->cr = Xlat::WithCrField(ctx->cr, 0, cr0);
  ctx->xer = xer;
}
