// Hand-written translation, in the generated form, of the engine's header
// writer entry and the record reader built on the header reader.
//
// 0x8015FE10 has no translated body here; the call reaches it through its
// InvokeDirectCpu instance.
#include <cstdint>

#include "generated/samples/engine/engine.h"
#include "generated/translated.h"

using Xlat::CompareSigned;
using Xlat::WithCrField;

// An entry 16 bytes into the header writer at 0x8015FFF0, past its
// stwu r1,-32(r1); mflr r0; stw r0,36(r1); stw r31,28(r1). Registers as the
// writer has them there: r3 stream, r4 and r5 the first two words, r6 and r7
// the version's two halves; the 12-byte header goes to r1 + 8.
// guest-function: no-symbol
extern "C" void func_80160000(CpuContext* ctx) {
  const uint32_t r1 = ctx->gpr[1];  // the frame the writer pushed
  const uint32_t r31 = ctx->gpr[3];
  const uint32_t major = ctx->gpr[6];
  const uint32_t minor = ctx->gpr[7];
  // The version word, as the reader unpacks it: the packed form from
  // 0x30000 on, else the major number over 8 bits.
  uint32_t version;
  const uint32_t packed = major - 0x30000u;
  ctx->cr = WithCrField(ctx->cr, 0, Xlat::CompareUnsigned(major, 0x30000u, ctx->xer));
  if (major >= 0x30000u) {
    version = ((packed & 0x3Fu) << 16) | ((packed & 0x3FF00u) << 14) | (minor >> 16);
  } else {
    version = major >> 8;
  }
  // Three words stored and byte-reversed in place.
  const Xlat::AccessGroup header = Xlat::AccessGroup::ForStores(r1 + 8, 12);
  header.Store32(0, ctx->gpr[4]);
  header.Store32(4, ctx->gpr[5]);
  header.Store32(8, version);
  for (uint32_t at = 8; at < 20; at += 4) PPC_StoreWordByteReverse(r1 + at, Xlat::Load32(r1 + at));
  ctx->gpr[0] = version;
  ctx->gpr[31] = r31;
  ctx->gpr[4] = r1 + 8;
  ctx->gpr[5] = 12;
  ctx->lr = 0x80160044u;
  func_801642A4(ctx);
  // The writer's epilogue: lwz r0,36(r1); lwz r31,28(r1); addi r1,r1,32.
  const uint32_t r0 = Xlat::Load32(ctx->gpr[1] + 36);
  ctx->gpr[31] = Xlat::Load32(ctx->gpr[1] + 28);
  ctx->gpr[0] = r0;
  ctx->gpr[1] += 32;
  ctx->lr = r0;
}

// guest-function: unnamed
extern "C" void func_80160808(CpuContext* ctx) {
  // r3 record, r4 stream -> r3 record, or 0 when the header cannot be read.
  uint32_t r1 = ctx->gpr[1];
  // stwu r1,-40(r1); mflr r0; stw r0,44(r1); stw r31,36(r1)
  const uint32_t lr = ctx->lr;
  Xlat::Store32(r1 - 40, r1);
  r1 -= 40;
  Xlat::Store32(r1 + 44, lr);
  Xlat::Store32(r1 + 36, ctx->gpr[31]);
  const uint32_t r31 = ctx->gpr[3];
  ctx->gpr[0] = lr;
  ctx->gpr[1] = r1;
  ctx->gpr[31] = r31;
  // The header reader's four outputs are words of this frame.
  ctx->gpr[3] = ctx->gpr[4];
  ctx->gpr[4] = r1 + 8;
  ctx->gpr[5] = r1 + 12;
  ctx->gpr[6] = r1 + 16;
  ctx->gpr[7] = r1 + 20;
  ctx->lr = 0x80160838u;
  func_8015FECC(ctx);
  ctx->cr = WithCrField(ctx->cr, 0, CompareSigned(ctx->gpr[3], 0, ctx->xer));
  uint32_t result = 0;
  if (ctx->gpr[3] != 0) {
    const Xlat::AccessGroup words = Xlat::AccessGroup::ForLoads(r1 + 8, 16);
    const uint64_t a = words.LoadWordPair(0);
    const uint64_t b = words.LoadWordPair(8);
    const Xlat::AccessGroup record = Xlat::AccessGroup::ForStores(r31, 16);
    record.StoreWordPair(0, static_cast<uint32_t>(a >> 32), static_cast<uint32_t>(a));
    record.StoreWordPair(8, static_cast<uint32_t>(b >> 32), static_cast<uint32_t>(b));
    ctx->gpr[3] = r31;
    InvokeDirectCpu<0x8015FE10>(ctx);
    Xlat::StoreTested32(r31 + 16, ctx->gpr[3]);
    result = r31;
  }
  r1 = ctx->gpr[1];
  const uint32_t r0 = Xlat::Load32(r1 + 44);
  ctx->gpr[31] = Xlat::Load32(r1 + 36);
  ctx->gpr[0] = r0;
  ctx->gpr[1] = r1 + 40;
  ctx->gpr[3] = result;
  ctx->lr = r0;
}
