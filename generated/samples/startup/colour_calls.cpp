// Hand-written translation, in the generated form, of the game function at
// 0x8002608C, whose calls of 0x80021FA0 go through that function's state-free
// variants while the registry's winner there is the base translation.
#include "generated/samples/absent_callee.h"
#include "generated/samples/startup/startup_functions.h"
#include "generated/samples/statefree_results.h"
#include "generated/translated.h"


namespace {

// The object's colours: colour k is the word at r2 - 0x7A60 + 4 * k.
constexpr uint32_t kColours = 0x7A60u;

// One guarded call site of 0x80021FA0 for callers that do not use r0
// afterwards: the variant returns r1 only. The plain path stores the callee's
// summary (r1, r3; r13 is unchanged here) and reloads r0, which the caller
// then simply does not use.
inline void ColourSite(CpuContext* ctx, uint32_t r1, uint32_t r3, uint32_t r13) {
  ctx->gpr[1] = r1;  // before the gate, which may consult the registry
  if (IsBaseTranslatedCpuTargetActive<0x80021FA0u>()) {
    (void)func_80021FA0_statefree_v0(r1, r3, r13);
    return;
  }
  ctx->gpr[3] = r3;
  func_80021FA0(ctx);
}

}  // namespace

// For the object in r3 (r31 from here on):
//   - when the words at +100 and +104 are both set: colour 0, then
//     0x80021ED8(word +100, word +104);
//   - by the type byte at +4:
//       0: colour 1, then 0x80021ED8(object + 8, object + 20)
//       1: colour 2          2: colour 3, then 0x80021ED8(object + 20, object + 8)
//       3: colour 4          4: colour 5
//       5: colour 6, and the colour word (r0 afterwards) kept at +96
// Seven call sites of 0x80021FA0: six through `_statefree_v0`, the last one,
// whose r0 is used, through `_statefree`. 0x80021ED8 reads r1, r3 and r4 and
// writes f0 to f2 and r3 to r5, so r31 and r1 stay in locals across it.
//
// Frame of 24 bytes: LR at +28, r31 at +20.
// guest-function: unnamed
extern "C" void func_8002608C(CpuContext* ctx) {
  uint32_t r1 = ctx->gpr[1];
  const uint32_t r2 = ctx->gpr[2];
  const uint32_t r13 = ctx->gpr[13];
  Xlat::Store32(r1 - 24, r1);
  r1 -= 24;
  uint32_t r0 = ctx->lr;
  Xlat::Store32(r1 + 28, r0);
  Xlat::Store32(r1 + 20, ctx->gpr[31]);
  const uint32_t r31 = ctx->gpr[3];
  ctx->gpr[0] = r0;
  ctx->gpr[31] = r31;

  uint32_t r3 = r31;
  uint32_t r4 = ctx->gpr[4];
  const auto colour = [&](uint32_t address) {
    r3 = address;
    ColourSite(ctx, r1, r3, r13);
  };
  const auto vectors = [&](uint32_t a, uint32_t b, uint32_t returnAddress) {
    ctx->gpr[1] = r1;
    ctx->gpr[3] = a;
    ctx->gpr[4] = b;
    ctx->lr = returnAddress;
    func_80021ED8(ctx);
    r3 = ctx->gpr[3];
    r4 = ctx->gpr[4];
  };

  const uint32_t first = Xlat::Load32(r31 + 100);
  const uint32_t second = Xlat::Load32(r31 + 104);
  if (first != 0 && second != 0) {
    colour(r2 - kColours);
    vectors(first, second, 0x800260D0u);
  }
  const uint32_t type = Xlat::Load8(r31 + 4);
  const uint32_t cr0 = Xlat::CompareUnsigned(type, 5, ctx->xer);
  switch (type) {
    case 0:
      colour(r2 - kColours + 4);
      vectors(r31 + 8, r31 + 20, 0x80026130u);
      break;
    case 1:
      colour(r2 - kColours + 8);
      break;
    case 2:
      colour(r2 - kColours + 12);
      vectors(r31 + 20, r31 + 8, 0x80026190u);
      break;
    case 3:
      colour(r2 - kColours + 16);
      break;
    case 4:
      colour(r2 - kColours + 20);
      break;
    case 5: {
      ctx->gpr[1] = r1;
      if (IsBaseTranslatedCpuTargetActive<0x80021FA0u>()) {
        r3 = r2 - kColours + 24;
        const __m128i results = func_80021FA0_statefree(r1, r3, r13);
        r0 = static_cast<uint32_t>(Xlat::StatefreeFirst(results));
        r1 = static_cast<uint32_t>(Xlat::StatefreeSecond(results));
      } else {
        r3 = r2 - kColours + 24;
        ctx->gpr[3] = r3;
        func_80021FA0(ctx);
        r0 = ctx->gpr[0];
      }
      Xlat::StoreTested32(r31 + 96, r0);
      ctx->gpr[0] = r0;
      break;
    }
    default:
      break;
  }
  r0 = Xlat::Load32(r1 + 28);
  ctx->gpr[31] = Xlat::Load32(r1 + 20);
  r1 += 24;
  ctx->gpr[0] = r0;
  ctx->gpr[1] = r1;
  ctx->gpr[3] = r3;
  ctx->gpr[4] = r4;
  ctx->cr = Xlat::WithCrField(ctx->cr, 0, cr0);
  ctx->lr = r0;
}
