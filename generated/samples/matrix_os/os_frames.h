// Hand-written, not generated: code shared by several translated OS routines
// of generated/samples/matrix_os (each guest routine carries its own copy of
// these sequences; here they are inline functions expanded at each site).
#pragma once

#include <cstdint>

#include "generated/samples/matrix_os/matrix_os.h"
#include "generated/translated.h"

namespace MatrixOsFrames {

// The exception handlers' prologue: r0 to r2, r6 to r31 and GQR1 to GQR7 into
// the register-save record at r4, one range test for all 36 words, then an
// 8-byte frame. r1 is written back lowered.
inline void SaveInterruptedRegisters(CpuContext* ctx) {
  const uint32_t record = ctx->gpr[4];
  uint32_t r1 = ctx->gpr[1];
  const Xlat::AccessGroup g = Xlat::AccessGroup::ForStores(record, MatrixOs::kCtxGqr + 32);
  g.Store32(0, ctx->gpr[0]);
  g.StoreWordPair(4, r1, ctx->gpr[2]);
  for (uint32_t n = 6; n < 32; n += 2) g.StoreWordPair(4 * n, ctx->gpr[n], ctx->gpr[n + 1]);
  for (uint32_t n = 1; n < 8; ++n) g.Store32(MatrixOs::kCtxGqr + 4 * n, ctx->gqr[n]);
  Xlat::Store32(r1 - 8, r1);  // stwu r1,-8(r1)
  r1 -= 8;
  ctx->gpr[1] = r1;
}

// Programs the decrementer for an alarm due at `fire`: the distance from
// __OSGetSystemTime, 0 when overdue and at most 0x7FFFFFFF, goes to PPCMtdec.
// `returnAddress` is the literal LR of the __OSGetSystemTime call, which reads LR.
inline void ProgramTimer(CpuContext* ctx, uint64_t fire, uint32_t returnAddress) {
  ctx->lr = returnAddress;
  InvokeDirectCpu<0x80108918>(ctx);  // __OSGetSystemTime -> r3:r4
  const uint64_t now = (uint64_t{ctx->gpr[3]} << 32) | ctx->gpr[4];
  const int64_t delta = static_cast<int64_t>(fire - now);
  uint32_t r3;
  if (delta < 0) {
    r3 = 0;
  } else if (delta < 0x80000000ll) {
    r3 = static_cast<uint32_t>(delta);
  } else {
    r3 = 0x7FFFFFFFu;
  }
  ctx->gpr[3] = r3;
  ctx->gpr[4] = static_cast<uint32_t>(fire - now);
  InvokeDirectCpu<0x800F8C10>(ctx);  // PPCMtdec
}

}  // namespace MatrixOsFrames
