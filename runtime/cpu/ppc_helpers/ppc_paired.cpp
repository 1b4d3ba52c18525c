/*
 * Splits each pair into its two singles, runs the scalar estimate or compare on a lane, and either
 * repacks the results or writes them to a CR field.
 */
#include "runtime/cpu/ppc_helpers/ppc_paired.h"

#include "runtime/cpu/cpu_context.h"

namespace {

float RsqrteLane(float lane) {
  // Zero is answered here because the estimate takes only nonzero input; copysign makes -0 give
  // -infinity.
  if (lane == 0.0f) {
    return std::copysign(INFINITY, lane);
  }
  return static_cast<float>(PpcRsqrteEstimateNonZero(PpcDoubleBits(static_cast<double>(lane))));
}

void CompareLane(uint32_t crfD, float a, float b) {
  CpuContext* ctx = g_currentCpuContext;
  if (ctx == nullptr) {
    return;
  }
  PpcCompareToCrField(ctx->cr, crfD, a, b);
}

}  // namespace

uint64_t PPC_PsRsqrte(uint64_t x) { return PpcMakePair(RsqrteLane(PpcPs0(x)), RsqrteLane(PpcPs1(x))); }

void PPC_PsCmpo0(uint32_t crfD, uint64_t a, uint64_t b) { CompareLane(crfD, PpcPs0(a), PpcPs0(b)); }
void PPC_PsCmpu0(uint32_t crfD, uint64_t a, uint64_t b) { CompareLane(crfD, PpcPs0(a), PpcPs0(b)); }
void PPC_PsCmpo1(uint32_t crfD, uint64_t a, uint64_t b) { CompareLane(crfD, PpcPs1(a), PpcPs1(b)); }
void PPC_PsCmpu1(uint32_t crfD, uint64_t a, uint64_t b) { CompareLane(crfD, PpcPs1(a), PpcPs1(b)); }
