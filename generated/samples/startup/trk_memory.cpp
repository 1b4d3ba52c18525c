// Hand-written translations, in the generated form, of the debugger nub's
// memory routines at the start of the executable: TRK_memset, TRK_memcpy and
// __TRK_reset, which reinstalls the nub's exception vectors.
#include "generated/samples/absent_callee.h"
#include "generated/samples/startup/startup_functions.h"
#include "generated/translated.h"

XLAT_ABSENT_CALLEE(800E2CFC)  // TRK_flush_cache
XLAT_ABSENT_CALLEE(800E2D34)  // TRK_fill_mem

// TRK_memset(r3 = dest, r4 = byte, r5 = count) -> r3 = dest, through
// TRK_fill_mem. Same shape as memset, except that r3 is stored before the
// call as well: an unchanged register of the callee's summary may be.
// guest-function: name=TRK_memset
extern "C" void func_80003100(CpuContext* ctx) {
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
  ctx->gpr[3] = r3;
  func_800E2D34(ctx);  // TRK_fill_mem reads no LR
  const uint32_t result = r31;
  r0 = Xlat::Load32(r1 + 20);
  r31 = Xlat::Load32(r1 + 12);
  r1 += 16;
  ctx->lr = r0;
  ctx->gpr[0] = r0;
  ctx->gpr[1] = r1;
  ctx->gpr[3] = result;
  ctx->gpr[31] = r31;
}

// TRK_memcpy(r3 = dest, r4 = src, r5 = count): byte by byte, forwards.
//
//   80003130  addi r6,r3,-1 ; addi r4,r4,-1 ; addi r5,r5,1 ; b test
//   loop:     lbzu r0,1(r4) ; stbu r0,1(r6)
//   test:     subic. r5,r5,1 ; bne loop ; blr
//
// The final subic. of 1 leaves r5 = 0, CR0 = EQ and XER[CA] set, also for a
// count of 0, where r0 is never written.
// guest-function: name=TRK_memcpy
extern "C" void func_80003130(CpuContext* ctx) {
  uint32_t r0 = ctx->gpr[0];
  uint32_t r4 = ctx->gpr[4] - 1;
  uint32_t r5 = ctx->gpr[5] + 1;
  uint32_t r6 = ctx->gpr[3] - 1;
  uint32_t xer = ctx->xer;
  for (;;) {
    r5 = Xlat::AddCarrying(r5, 0xFFFFFFFFu, xer);
    if (r5 == 0) break;
    r4 += 1;
    r0 = Xlat::Load8(r4);
    r6 += 1;
    Xlat::StoreTested8(r6, r0);
  }
  ctx->gpr[0] = r0;
  ctx->gpr[4] = r4;
  ctx->gpr[5] = r5;
  ctx->gpr[6] = r6;
  ctx->cr = Xlat::WithRecord(ctx->cr, r5, xer);
  ctx->xer = xer;
}

namespace {

constexpr uint32_t kTrkVectorOffsets = 0x801D8BC8u;
constexpr uint32_t kTrkVectorCode = 0x80003154u;
constexpr uint32_t kTrkTranslationWindow = 0x80250E08u;  // word: start of the translated window
constexpr uint32_t kTrkTranslationBits = 0x80250B6Bu;    // byte: saved address-translation bits

}  // namespace

// __TRK_reset: installs the nub's exception vectors whose bit is set in the
// vector mask, copying 256 bytes of handler code to each and flushing it.
//
// Frame of 32 bytes: back chain, LR at +36, r27..r31 at +12..+28 (stmw, one
// unit). TRK_flush_cache reads r3..r6 and CR and writes r3..r6 and CR0, so
// those are stored before every call and reloaded after it; r27..r31 live in
// locals across the calls (outside its summary).
// guest-function: name=__TRK_reset
extern "C" void func_80005088(CpuContext* ctx) {
  uint32_t r1 = ctx->gpr[1];
  uint32_t cr = ctx->cr;
  const uint32_t xer = ctx->xer;
  Xlat::Store32(r1 - 32, r1);
  r1 -= 32;
  uint32_t r0 = ctx->lr;
  Xlat::Store32(r1 + 36, r0);
  const Xlat::AccessGroup saves = Xlat::AccessGroup::ForStores(r1 + 12, 20);
  saves.StoreWordPair(0, ctx->gpr[27], ctx->gpr[28]);
  saves.StoreWordPair(8, ctx->gpr[29], ctx->gpr[30]);
  saves.Store32(16, ctx->gpr[31]);

  // The mask sits at 0x44; the nub reads it through the physical address when
  // it ran with address translation and the window starts low enough.
  uint32_t r27 = Xlat::Load32(kTrkTranslationWindow);
  uint32_t r28 = Xlat::Load8(kTrkTranslationBits) & 3u;
  cr = Xlat::WithCrField(cr, 0, Xlat::CompareUnsigned(r27, 0x44, xer));
  const bool physical = r27 <= 0x44 && r28 != 0;
  cr = Xlat::WithCrField(cr, 1, Xlat::CompareUnsigned(r28, 0, xer));
  const uint32_t r30 = Xlat::Load32(physical ? 0x00000044u : 0x80000044u);
  uint32_t r3 = ctx->gpr[3];
  uint32_t r4 = ctx->gpr[4];
  uint32_t r5 = ctx->gpr[5];
  uint32_t r6 = ctx->gpr[6];
  uint32_t r29 = kTrkVectorOffsets;
  uint32_t r31 = 0;
  for (; r31 < 15; ++r31, r29 += 4) {
    cr = Xlat::WithCrField(cr, 0, Xlat::CompareUnsigned(r31, 15, xer));
    r0 = (r30 >> r31) & 1u;
    cr = Xlat::WithRecord(cr, r0, xer);
    if (r0 == 0) continue;
    const uint32_t offset = Xlat::Load32(r29);
    r3 = (offset & 0x3FFFFFFFu) | 0x80000000u;
    r27 = Xlat::Load32(kTrkTranslationWindow);
    r28 = Xlat::Load8(kTrkTranslationBits) & 3u;
    cr = Xlat::WithCrField(cr, 1, Xlat::CompareUnsigned(offset - r27, 0x4000, xer));
    if (offset - r27 < 0x4000u && r28 != 0) r3 = offset;
    // Inlined byte copy of the handler code.
    r4 = kTrkVectorCode + offset;
    r5 = 0;
    for (; r5 < 256; ++r5) {
      r6 = Xlat::Load8(r4 + r5);
      Xlat::StoreTested8(r3 + r5, r6);
    }
    cr = Xlat::WithCrField(cr, 0, Xlat::CompareUnsigned(r5, 256, xer));
    r4 = 256;
    ctx->gpr[0] = r0;
    ctx->gpr[1] = r1;
    ctx->gpr[3] = r3;
    ctx->gpr[4] = r4;
    ctx->gpr[5] = r5;
    ctx->gpr[6] = r6;
    ctx->cr = cr;
    func_800E2CFC(ctx);  // TRK_flush_cache(dest, 256) reads no LR
    r3 = ctx->gpr[3];
    r4 = ctx->gpr[4];
    r5 = ctx->gpr[5];
    r6 = ctx->gpr[6];
    cr = ctx->cr;
  }
  cr = Xlat::WithCrField(cr, 0, Xlat::CompareUnsigned(r31, 15, xer));

  const Xlat::AccessGroup restores = Xlat::AccessGroup::ForLoads(r1 + 12, 20);
  const uint64_t r27r28 = restores.LoadWordPair(0);
  const uint64_t r29r30 = restores.LoadWordPair(8);
  r31 = restores.Load32(16);
  r0 = Xlat::Load32(r1 + 36);
  r1 += 32;
  ctx->gpr[0] = r0;
  ctx->gpr[1] = r1;
  ctx->gpr[3] = r3;
  ctx->gpr[4] = r4;
  ctx->gpr[5] = r5;
  ctx->gpr[6] = r6;
  ctx->gpr[27] = static_cast<uint32_t>(r27r28 >> 32);
  ctx->gpr[28] = static_cast<uint32_t>(r27r28);
  ctx->gpr[29] = static_cast<uint32_t>(r29r30 >> 32);
  ctx->gpr[30] = static_cast<uint32_t>(r29r30);
  ctx->gpr[31] = r31;
  ctx->cr = cr;
  ctx->lr = r0;
}
