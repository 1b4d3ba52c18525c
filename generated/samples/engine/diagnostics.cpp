// Hand-written translation, in the generated form, of the engine's error
// reporting: a variadic routine whose body is empty, and the store of an
// error record into the engine's error slot.
#include <bit>
#include <cstdint>

#include "generated/samples/engine/engine.h"
#include "generated/translated.h"

using Xlat::CompareSigned;
using Xlat::WithCrField;

// guest-function: unnamed
extern "C" void func_80160968(CpuContext* ctx) {
  // stwu r1,-0x80(r1). Frame: argument-list record at +8 {gpr count u8, fpr
  // count u8, overflow area, register save area}, r3..r10 at +0x18, f1..f8
  // at +0x38.
  const uint32_t entry = ctx->gpr[1];
  const uint32_t r1 = entry - 0x80u;
  Xlat::Store32(r1, entry);
  // bne cr1,skip: the floating-point arguments are saved only when the
  // caller set CR bit 6.
  if ((ctx->cr & 0x02000000u) != 0) {
    const Xlat::AccessGroup fprs = Xlat::AccessGroup::ForStores(r1 + 0x38, 64);
    for (uint32_t n = 0; n < 8; ++n) fprs.StoreDouble(8 * n, std::bit_cast<double>(ctx->fpr[1 + n]));
  }
  const Xlat::AccessGroup gprs = Xlat::AccessGroup::ForStores(r1 + 0x18, 32);
  for (uint32_t n = 0; n < 8; n += 2) gprs.StoreWordPair(4 * n, ctx->gpr[3 + n], ctx->gpr[4 + n]);
  // The argument list: one named argument, no floating-point one yet.
  const Xlat::AccessGroup list = Xlat::AccessGroup::ForStores(r1 + 8, 12);
  list.Store8(0, 1);
  list.Store8(1, 0);
  list.Store32(4, entry + 8);
  uint32_t r0 = r1 + 0x18;
  list.Store32(8, r0);
  // The body is empty; addi r1,r1,0x80 balances the frame.
  ctx->gpr[0] = r0;
}

// guest-function: unnamed
extern "C" void func_80160908(CpuContext* ctx) {
  const uint32_t r3 = ctx->gpr[3];  // the error record
  const uint32_t r13 = ctx->gpr[13];
  uint32_t r5 = Xlat::Load32(r13 - 0x6C04u);
  uint32_t r4 = Xlat::Load32(r13 - 0x6C50u);
  r5 += r4;
  uint32_t r0 = Xlat::Load32(r5);
  const uint32_t cr = WithCrField(ctx->cr, 0, CompareSigned(r0, 0, ctx->xer));
  if (r0 == 0) {
    // The slot is free: take the record's two words.
    r0 = Xlat::Load32(r3);
    r4 = Xlat::Load32(r3 + 4);
    Xlat::StoreTested32(r5, r0);
    Xlat::StoreTested32(r5 + 4, r4);
  }
  ctx->gpr[0] = r0;
  ctx->gpr[4] = r4;
  ctx->gpr[5] = r5;
  ctx->cr = cr;
}
