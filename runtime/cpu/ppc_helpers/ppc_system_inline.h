// How translated code renders the machine-control instructions. Registers the
// register file holds are plain field accesses (a generator may keep them in
// host locals like GPRs); everything else is one helper call. Cache-block,
// ordering and synchronisation instructions have no host effect at all.
//
// rfi has no form here: it is a plain return to the host caller, with SRR0,
// SRR1 and MSR left as the guest wrote them.
#pragma once

#include <cstdint>

#include "runtime/cpu/cpu_context.h"
#include "runtime/cpu/ppc_helpers/ppc_integer.h"
#include "runtime/cpu/ppc_helpers/ppc_spr.h"
#include "runtime/cpu/ppc_helpers/ppc_timebase.h"

namespace PpcSystemDetail {
// The register-file field of an SPR the register file holds.
template <uint32_t SprNumber, typename Context>
inline auto& SprField(Context* ctx) {
  static_assert(Spr::HeldInContext(SprNumber));
  if constexpr (SprNumber == Spr::kXer) {
    return ctx->xer;
  } else if constexpr (SprNumber == Spr::kLr) {
    return ctx->lr;
  } else if constexpr (SprNumber == Spr::kCtr) {
    return ctx->ctr;
  } else if constexpr (SprNumber == Spr::kSrr0) {
    return ctx->srr0;
  } else if constexpr (SprNumber == Spr::kSrr1) {
    return ctx->srr1;
  } else if constexpr (SprNumber >= Spr::kGqr0 && SprNumber <= Spr::kGqr7) {
    return ctx->gqr[SprNumber - Spr::kGqr0];
  } else if constexpr (SprNumber == Spr::kHid2) {
    return ctx->hid2;
  } else if constexpr (SprNumber == Spr::kHid0) {
    return ctx->hid0;
  } else {
    static_assert(SprNumber == Spr::kHid1);
    return ctx->hid1;
  }
}
}  // namespace PpcSystemDetail

// mfspr rD, spr
template <uint32_t SprNumber>
inline uint32_t PpcMfsprInline(const CpuContext* ctx) {
  if constexpr (Spr::HeldInContext(SprNumber)) {
    return PpcSystemDetail::SprField<SprNumber>(ctx);
  } else {
    return PPC_ReadSpr(SprNumber);
  }
}

// mtspr spr, rS
template <uint32_t SprNumber>
inline void PpcMtsprInline(CpuContext* ctx, uint32_t value) {
  if constexpr (Spr::HeldInContext(SprNumber)) {
    PpcSystemDetail::SprField<SprNumber>(ctx) = value;
  } else {
    PPC_WriteSpr(SprNumber, value);
  }
}

// mftb and mftbu: one clock reading per instruction, in program order, so the
// guest's upper/lower/upper loop sees three separate readings.
inline uint32_t PpcMftbInline() { return static_cast<uint32_t>(PPC_Mftb()); }
inline uint32_t PpcMftbuInline() { return PPC_Mftbu(); }

// mfmsr and mtmsr. Nothing on the host reads the MSR: interrupt masking
// belongs to the replaced SDK interrupt functions, so its EE and translation
// bits are just stored.
inline uint32_t PpcMfmsrInline(const CpuContext* ctx) { return ctx->msr; }
inline void PpcMtmsrInline(CpuContext* ctx, uint32_t value) { ctx->msr = value; }

// mfcr and mtcrf. FXM bit 0x80 selects CR0.
inline uint32_t PpcMfcrInline(const CpuContext* ctx) { return ctx->cr; }
inline void PpcMtcrfInline(CpuContext* ctx, uint32_t fxm, uint32_t value) {
  uint32_t mask = 0;
  for (uint32_t field = 0; field < 8; ++field) {
    if ((fxm & (0x80u >> field)) != 0) mask |= 0xFu << PpcReg::CrFieldShift(field);
  }
  ctx->cr = (ctx->cr & ~mask) | (value & mask);
}

// A CR logical instruction with constant bit numbers, as a mask operation. The
// common crclr (crxor b,b,b) and crset (creqv b,b,b) fold to one and/or, which
// carries the variadic-call CR bit 6 like any other bit.
template <uint32_t Op, uint32_t BitD, uint32_t BitA, uint32_t BitB>
inline void PpcCrLogicalInline(CpuContext* ctx) {
  const uint32_t a = (ctx->cr & PpcReg::CrBitMask(BitA)) != 0 ? 1u : 0u;
  const uint32_t b = (ctx->cr & PpcReg::CrBitMask(BitB)) != 0 ? 1u : 0u;
  constexpr uint32_t kMask = PpcReg::CrBitMask(BitD);
  ctx->cr = PpcReg::CrLogicalBit(Op, a, b) != 0 ? (ctx->cr | kMask) : (ctx->cr & ~kMask);
}
template <uint32_t Bit>
inline void PpcCrClearInline(CpuContext* ctx) {
  ctx->cr &= ~PpcReg::CrBitMask(Bit);
}
template <uint32_t Bit>
inline void PpcCrSetInline(CpuContext* ctx) {
  ctx->cr |= PpcReg::CrBitMask(Bit);
}

// mfsr and mtsr: segment registers are not modelled.
inline uint32_t PpcMfsrInline() { return 0; }
inline void PpcMtsrInline(uint32_t /*value*/) {}

// tw a, b and twi a, imm (the immediate sign-extended by the generator).
inline void PpcTwInline(uint32_t to, uint32_t a, uint32_t b) {
  PPC_TrapWord(to, static_cast<int32_t>(a), static_cast<int32_t>(b));
}

// dcbf, dcbst, dcbi, dcbt, dcbtst and icbi: the host keeps its caches coherent
// and translated code is never patched through them, so only the guest's
// address arithmetic around them survives.
inline void PpcCacheBlockInline(uint32_t /*address*/) {}
// sync, isync and eieio: guest code runs on one host thread at a time and
// memory-mapped registers are handled in program order, so no fence is needed.
inline void PpcSyncInline() {}
