// Hand-written translation, in the generated form, of the engine's in-place
// byte-order conversions and the array walk beside them.
#include <cstdint>

#include "generated/samples/engine/engine.h"
#include "generated/translated.h"

using Xlat::CompareSigned;
using Xlat::WithCrField;

namespace {

// The two identical 32-bit routines: r3 words, r4 count. Four words a turn
// (lwz x4, stwbrx x4), then the remaining words one by one.
void SwapWords(CpuContext* ctx) {
  uint32_t r3 = ctx->gpr[3];
  const uint32_t r4 = ctx->gpr[4];
  uint32_t cr = ctx->cr;
  const uint32_t xer = ctx->xer;
  uint32_t r6 = ctx->gpr[6], r7 = ctx->gpr[7], r8 = ctx->gpr[8], r9 = ctx->gpr[9];
  uint32_t ctr = ctx->ctr;
  bool ctrChanged = false;
  uint32_t r5 = r4 >> 2;  // srwi. r5,r4,2
  cr = WithCrField(cr, 0, CompareSigned(r5, 0, xer));
  if (r5 != 0) {
    ctr = r5;
    ctrChanged = true;
    do {
      r6 = Xlat::Load32(r3 + 0);
      r7 = Xlat::Load32(r3 + 4);
      r8 = Xlat::Load32(r3 + 8);
      r9 = Xlat::Load32(r3 + 12);
      PPC_StoreWordByteReverse(r3 + 0, r6);
      PPC_StoreWordByteReverse(r3 + 4, r7);
      PPC_StoreWordByteReverse(r3 + 8, r8);
      PPC_StoreWordByteReverse(r3 + 12, r9);
      r3 += 16;
    } while (--ctr != 0);
  }
  r5 = r4 & 3u;  // clrlwi. r5,r4,30
  cr = WithCrField(cr, 0, CompareSigned(r5, 0, xer));
  if (r5 != 0) {
    ctr = r5;
    ctrChanged = true;
    do {
      r6 = Xlat::Load32(r3);
      PPC_StoreWordByteReverse(r3, r6);
      r3 += 4;
    } while (--ctr != 0);
  }
  ctx->gpr[3] = r3;
  ctx->gpr[5] = r5;
  ctx->gpr[6] = r6;
  ctx->gpr[7] = r7;
  ctx->gpr[8] = r8;
  ctx->gpr[9] = r9;
  if (ctrChanged) ctx->ctr = ctr;
  ctx->cr = cr;
}

// lhbrx, done inline on the host: the half-word loaded and its bytes swapped.
inline uint32_t LoadHalfReversed(uint32_t ea) {
  const uint32_t v = Xlat::Load16(ea);
  return ((v & 0xFFu) << 8) | (v >> 8);
}

// The two identical 16-bit routines: eight half-words a turn, then the rest.
void SwapHalves(CpuContext* ctx) {
  uint32_t r3 = ctx->gpr[3];
  const uint32_t r4 = ctx->gpr[4];
  uint32_t cr = ctx->cr;
  const uint32_t xer = ctx->xer;
  uint32_t ctr = ctx->ctr;
  bool ctrChanged = false;
  uint32_t r6 = ctx->gpr[6];
  uint32_t r5 = r4 >> 3;  // srwi. r5,r4,3
  cr = WithCrField(cr, 0, CompareSigned(r5, 0, xer));
  if (r5 != 0) {
    ctr = r5;
    ctrChanged = true;
    do {
      uint32_t v[8];
      for (uint32_t i = 0; i < 8; ++i) v[i] = LoadHalfReversed(r3 + 2 * i);
      for (uint32_t i = 0; i < 8; ++i) Xlat::StoreTested16(r3 + 2 * i, v[i]);
      r6 = v[7];
      r3 += 16;
    } while (--ctr != 0);
  }
  r5 = r4 & 7u;  // clrlwi. r5,r4,29
  cr = WithCrField(cr, 0, CompareSigned(r5, 0, xer));
  if (r5 != 0) {
    ctr = r5;
    ctrChanged = true;
    do {
      r6 = LoadHalfReversed(r3);
      Xlat::StoreTested16(r3, r6);
      r3 += 2;
    } while (--ctr != 0);
  }
  ctx->gpr[3] = r3;
  ctx->gpr[5] = r5;
  ctx->gpr[6] = r6;
  if (ctrChanged) ctx->ctr = ctr;
  ctx->cr = cr;
}

}  // namespace

// guest-function: unnamed
extern "C" void func_8016018C(CpuContext* ctx) { SwapWords(ctx); }

// guest-function: unnamed
extern "C" void func_80160288(CpuContext* ctx) { SwapWords(ctx); }

// guest-function: unnamed
extern "C" void func_801601FC(CpuContext* ctx) { SwapHalves(ctx); }

// guest-function: unnamed
extern "C" void func_801602F8(CpuContext* ctx) { SwapHalves(ctx); }

// guest-function: unnamed
extern "C" void func_80160384(CpuContext* ctx) {
  // r3 words, r4 count: eight words a turn, then the rest; nothing is read.
  uint32_t r3 = ctx->gpr[3];
  const uint32_t r4 = ctx->gpr[4];
  uint32_t cr = ctx->cr;
  const uint32_t xer = ctx->xer;
  uint32_t ctr = ctx->ctr;
  bool ctrChanged = false;
  const uint32_t r5 = r4 >> 3;
  cr = WithCrField(cr, 0, CompareSigned(r5, 0, xer));
  if (r5 != 0) {
    ctr = r5;
    ctrChanged = true;
    do {
      r3 += 32;
    } while (--ctr != 0);
  }
  const uint32_t r6 = r4 & 7u;
  cr = WithCrField(cr, 0, CompareSigned(r6, 0, xer));
  if (r6 != 0) {
    ctr = r6;
    ctrChanged = true;
    do {
      r3 += 4;
    } while (--ctr != 0);
  }
  ctx->gpr[3] = r3;
  ctx->gpr[5] = r5;
  ctx->gpr[6] = r6;
  if (ctrChanged) ctx->ctr = ctr;
  ctx->cr = cr;
}
