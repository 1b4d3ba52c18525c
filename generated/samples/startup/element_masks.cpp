// Hand-written translation, in the generated form, of the game function at
// 0x8002175C, whose two main callees keep non-volatile FPRs and so are reached
// through their dispatch wrappers.
#include "generated/samples/absent_callee.h"
#include "generated/samples/startup/startup_functions.h"
#include "generated/translated.h"

XLAT_ABSENT_CALLEE(80036338)
XLAT_ABSENT_CALLEE(8002193C)
XLAT_ABSENT_CALLEE(80009854)
XLAT_ABSENT_CALLEE(80009444)

// The callees' non-volatile FPR masks, bound when the program is built.
template <>
struct KnownTranslatedCpuTarget<0x80036338u> : KnownTranslatedCpuTargetBinding<func_80036338, 0x80000000u> {};
template <>
struct KnownTranslatedCpuTarget<0x8002193Cu> : KnownTranslatedCpuTargetBinding<func_8002193C, 0xFF000000u> {};

// For the record in r3 (r31): 0x80036338(record, r1 + 8) fills three mask
// words in the frame; then for every element of the record's array (count
// half-word at +6, pointers at the word +44) whose byte +42 is set, the
// element's masks at +116, +120 and +124 are ANDed with the three frame words
// and ORed together, and a non-zero result calls 0x8002193C on the element;
// last come 0x80009854 and 0x80009444 on the record. All four callees read LR.
//
// Frame of 48 bytes: masks at +8..+16, r27..r31 at +28..+44 (one group), LR
// at +52. Every register the callees may read or write is stored before each
// call and reloaded after; r27..r31 survive in locals (the callees restore
// them), r1 too.
// guest-function: unnamed
extern "C" void func_8002175C(CpuContext* ctx) {
  uint32_t r1 = ctx->gpr[1];
  Xlat::Store32(r1 - 48, r1);
  r1 -= 48;
  uint32_t r0 = ctx->lr;
  Xlat::Store32(r1 + 52, r0);
  const Xlat::AccessGroup saves = Xlat::AccessGroup::ForStores(r1 + 28, 20);
  saves.StoreWordPair(0, ctx->gpr[27], ctx->gpr[28]);
  saves.StoreWordPair(8, ctx->gpr[29], ctx->gpr[30]);
  saves.Store32(16, ctx->gpr[31]);
  const uint32_t r31 = ctx->gpr[3];
  ctx->gpr[0] = r0;
  ctx->gpr[1] = r1;
  ctx->gpr[4] = r1 + 8;
  ctx->gpr[31] = r31;
  ctx->lr = 0x80021784u;
  DispatchKnownTranslatedCpuTargetStatic<0x80036338u>(ctx);

  const uint32_t r30 = Xlat::Load16(r31 + 6);
  const uint32_t r29 = Xlat::Load32(r31 + 44);
  uint32_t r28 = 0;
  uint32_t cr0 = Xlat::CompareSigned(r28, r30, ctx->xer);
  for (; r28 < r30; ++r28) {
    const uint32_t r27 = Xlat::Load32(r29 + 4 * r28);
    if (Xlat::Load8(r27 + 42) == 0) continue;
    const uint32_t r5 = (Xlat::Load32(r27 + 116) & Xlat::Load32(r1 + 8)) |
                        (Xlat::Load32(r27 + 120) & Xlat::Load32(r1 + 12)) |
                        (Xlat::Load32(r27 + 124) & Xlat::Load32(r1 + 16));
    cr0 = Xlat::CompareSigned(r5, 0, ctx->xer);
    if (r5 == 0) continue;
    ctx->gpr[3] = r27;
    ctx->gpr[5] = r5;
    ctx->gpr[27] = r27;
    ctx->gpr[28] = r28;
    ctx->gpr[29] = r29;
    ctx->gpr[30] = r30;
    ctx->cr = Xlat::WithCrField(ctx->cr, 0, cr0);
    ctx->lr = 0x80021810u;
    DispatchKnownTranslatedCpuTargetStatic<0x8002193Cu>(ctx);
  }
  ctx->cr = Xlat::WithCrField(ctx->cr, 0, Xlat::CompareSigned(r28, r30, ctx->xer));
  ctx->gpr[3] = r31;
  ctx->gpr[28] = r28;
  ctx->gpr[29] = r29;
  ctx->gpr[30] = r30;
  ctx->lr = 0x80021834u;
  func_80009854(ctx);
  ctx->gpr[3] = r31;
  ctx->lr = 0x8002183Cu;
  func_80009444(ctx);

  const Xlat::AccessGroup restores = Xlat::AccessGroup::ForLoads(r1 + 28, 20);
  const uint64_t r27r28 = restores.LoadWordPair(0);
  const uint64_t r29r30 = restores.LoadWordPair(8);
  ctx->gpr[31] = restores.Load32(16);
  ctx->gpr[27] = static_cast<uint32_t>(r27r28 >> 32);
  ctx->gpr[28] = static_cast<uint32_t>(r27r28);
  ctx->gpr[29] = static_cast<uint32_t>(r29r30 >> 32);
  ctx->gpr[30] = static_cast<uint32_t>(r29r30);
  r0 = Xlat::Load32(r1 + 52);
  r1 += 48;
  ctx->gpr[0] = r0;
  ctx->gpr[1] = r1;
  ctx->lr = r0;
}
