#include "runtime/cpu/ppc_helpers/ppc_spr.h"

#include <cstdio>

#include "runtime/cpu/cpu_context.h"
#include "runtime/cpu/ppc_helpers/ppc_timebase.h"

std::array<uint32_t, kSprCount> g_sprShadow{};
std::bitset<kSprCount> g_warnedSprRead;
std::bitset<kSprCount> g_warnedSprWrite;

template <std::size_t N>
void WarnOnce(std::bitset<N>& warned, const char* operation, uint32_t spr) {
  if (spr < N) {
    if (warned.test(spr)) return;
    warned.set(spr);
  }
  std::fprintf(stderr, "[runtime] PPC_%s unhandled SPR %u (defaulting to 0)\n", operation, spr);
  std::fflush(stderr);
}
template void WarnOnce<kSprCount>(std::bitset<kSprCount>&, const char*, uint32_t);

namespace {
enum class SprKind {
  Context,     // a register-file field
  Shadow,      // kept in g_sprShadow without comment
  TimeBase,    // read from the clock; writes warn and land in the shadow
  Version,     // reads the constant; writes warn and land in the shadow
  Unlisted,    // warns once, then behaves as Shadow
  OutOfRange,  // no storage; warns on every access
};

SprKind Classify(uint32_t spr) {
  if (spr >= kSprCount) return SprKind::OutOfRange;
  if (Spr::HeldInContext(spr)) return SprKind::Context;
  switch (spr) {
    case Spr::kDec:
    case 952:  // MMCR0
    case 953:  // PMC1
    case 954:  // PMC2
    case 956:  // MMCR1
    case 957:  // PMC3
    case 958:  // PMC4
    case 1011:
    case Spr::kL2cr:
      return SprKind::Shadow;
    case Spr::kTbl:
    case Spr::kTbu:
      return SprKind::TimeBase;
    case Spr::kPvr:
      return SprKind::Version;
    default:
      return SprKind::Unlisted;
  }
}

uint32_t* ContextField(CpuContext& ctx, uint32_t spr) {
  switch (spr) {
    case Spr::kXer: return &ctx.xer;
    case Spr::kLr: return &ctx.lr;
    case Spr::kCtr: return &ctx.ctr;
    case Spr::kSrr0: return &ctx.srr0;
    case Spr::kSrr1: return &ctx.srr1;
    case Spr::kHid2: return &ctx.hid2;
    case Spr::kHid0: return &ctx.hid0;
    case Spr::kHid1: return &ctx.hid1;
    default: return &ctx.gqr[spr - Spr::kGqr0];
  }
}
}  // namespace

uint32_t PPC_ReadSpr(uint32_t spr) {
  switch (Classify(spr)) {
    case SprKind::Context: {
      CpuContext* ctx = g_currentCpuContext;
      return ctx != nullptr ? *ContextField(*ctx, spr) : 0u;
    }
    case SprKind::TimeBase:
      return spr == Spr::kTbl ? static_cast<uint32_t>(PPC_Mftb()) : PPC_Mftbu();
    case SprKind::Version:
      return kProcessorVersion;
    case SprKind::Unlisted:
      WarnOnce(g_warnedSprRead, "ReadSpr", spr);
      [[fallthrough]];
    case SprKind::Shadow:
      return g_sprShadow[spr];
    case SprKind::OutOfRange:
      WarnOnce(g_warnedSprRead, "ReadSpr", spr);
      return 0;
  }
  return 0;
}

void PPC_WriteSpr(uint32_t spr, uint32_t value) {
  switch (Classify(spr)) {
    case SprKind::Context:
      if (CpuContext* ctx = g_currentCpuContext) *ContextField(*ctx, spr) = value;
      return;
    case SprKind::TimeBase:
    case SprKind::Version:
    case SprKind::Unlisted:
      // Writing the clock or the version register moves nothing; the value is
      // only kept so a read of an unlisted number gives it back.
      WarnOnce(g_warnedSprWrite, "WriteSpr", spr);
      g_sprShadow[spr] = value;
      return;
    case SprKind::Shadow:
      g_sprShadow[spr] = value;
      return;
    case SprKind::OutOfRange:
      WarnOnce(g_warnedSprWrite, "WriteSpr", spr);
      return;
  }
}
