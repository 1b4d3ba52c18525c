/*
 * Runs the full quantized load and store conversions out of line, for GQR values the inline fast
 * forms do not take. A call picks a memory route (general, stack or resolved host pointer), then
 * LoadChecked or StoreChecked decodes type and scale, ends the process on a reserved type, and
 * hands over to the shared Load or Store template. PPC_PsqL and PPC_PsqSt first fetch the GQR from
 * the current CPU context; the state fallbacks take its value as an argument.
 */
#include "runtime/cpu/ppc_helpers/ppc_quantized.h"

#include <cstdio>
#include <cstdlib>

#include "runtime/cpu/cpu_context.h"

void PpcQuantizedReservedTypeFatal(bool isStore, uint32_t gqr, uint32_t address) {
  const uint32_t type = isStore ? PpcGqrStoreType(gqr) : PpcGqrLoadType(gqr);
  std::fprintf(stderr,
               "[runtime] CRITICAL: quantized %s with reserved GQR type %u (GQR value 0x%08x, address 0x%x).\n",
               isStore ? "store" : "load", type, gqr, address);
  // abort() need not flush open streams, so the message is pushed out first.
  std::fflush(stderr);
  std::abort();
}

// Quantizes again from the original pair, since the failed fast store hands back no packed value.
// Lanes 80.0 and 4000.0 scale to 10 and 500, clamp to 10 and 255, and go out as 0x0AFF, ps0's byte
// first.
void PpcStorePairPsqU8Scale61Fallback(uint32_t address, uint64_t pair) {
  MemoryInline::WriteResolvedFallback<uint16_t>(address, PpcQuantizeU8Scale61Pair(pair));
}

namespace {

template <uint32_t W, typename Access>
uint64_t LoadChecked(const Access& access, uint32_t gqr, uint32_t address) {
  const uint32_t type = PpcGqrLoadType(gqr);
  // Must precede Load, whose switch treats any type it does not list as s16: type 2 would
  // otherwise load as type 7.
  if (PpcQuantizedMemory::IsReservedType(type)) {
    PpcQuantizedReservedTypeFatal(false, gqr, address);
  }
  return PpcQuantizedMemory::Load<W>(access, type, PpcGqrLoadScale(gqr), address);
}

template <uint32_t W, typename Access>
void StoreChecked(const Access& access, uint32_t gqr, uint32_t address, uint64_t value) {
  // Only the low half of the GQR counts here: 0x00020007 stores as unscaled s16, though a load
  // with it ends the process.
  const uint32_t type = PpcGqrStoreType(gqr);
  if (PpcQuantizedMemory::IsReservedType(type)) {
    PpcQuantizedReservedTypeFatal(true, gqr, address);
  }
  PpcQuantizedMemory::Store<W>(access, type, PpcGqrStoreScale(gqr), address, value);
}

}  // namespace

template <uint32_t W, bool B>
uint64_t PPC_PsqLStateFallback(uint32_t gqr, uint32_t address) {
  if constexpr (B) {
    return LoadChecked<W>(PpcQuantizedMemory::Stack{}, gqr, address);
  } else {
    return LoadChecked<W>(PpcQuantizedMemory::General{}, gqr, address);
  }
}

template <uint32_t W, bool B>
void PPC_PsqStStateFallback(uint32_t gqr, uint32_t address, uint64_t value) {
  if constexpr (B) {
    StoreChecked<W>(PpcQuantizedMemory::Stack{}, gqr, address, value);
  } else {
    StoreChecked<W>(PpcQuantizedMemory::General{}, gqr, address, value);
  }
}

// With no base pointer the bare-type keys would take the fast forms without
// scaling and everything else the state fallback; both are the general route
// with the GQR's own scale, so the state fallback covers the lot.
template <uint32_t W>
uint64_t PPC_PsqLResolvedStateFallback(uint32_t gqr, uint8_t* base, uint32_t offset, uint32_t address) {
  if (base == nullptr) {
    return PPC_PsqLStateFallback<W, false>(gqr, address);
  }
  // Host ignores the address, which is passed on only for the fatal message. The caller must
  // guarantee the full access width at base + offset, up to 8 bytes for a float pair.
  return LoadChecked<W>(PpcQuantizedMemory::Host{base + offset}, gqr, address);
}

template <uint32_t W>
void PPC_PsqStResolvedStateFallback(uint32_t gqr, uint8_t* base, uint32_t offset, uint32_t address, uint64_t value) {
  if (base == nullptr) {
    PPC_PsqStStateFallback<W, false>(gqr, address, value);
    return;
  }
  StoreChecked<W>(PpcQuantizedMemory::Host{base + offset}, gqr, address, value);
}

uint64_t PPC_PsqL(uint32_t address, uint32_t W, uint32_t I) {
  const uint32_t gqr = CurrentCpuContext()->gqr[I & 7];
  return W != 0 ? PPC_PsqLStateFallback<1, false>(gqr, address) : PPC_PsqLStateFallback<0, false>(gqr, address);
}

void PPC_PsqSt(uint32_t address, uint64_t value, uint32_t W, uint32_t I) {
  const uint32_t gqr = CurrentCpuContext()->gqr[I & 7];
  if (W != 0) {
    PPC_PsqStStateFallback<1, false>(gqr, address, value);
  } else {
    PPC_PsqStStateFallback<0, false>(gqr, address, value);
  }
}

// These bodies are visible only in this translation unit, so each W and B combination used
// elsewhere needs a line here to link.
template uint64_t PPC_PsqLStateFallback<0, false>(uint32_t, uint32_t);
template uint64_t PPC_PsqLStateFallback<0, true>(uint32_t, uint32_t);
template uint64_t PPC_PsqLStateFallback<1, false>(uint32_t, uint32_t);
template uint64_t PPC_PsqLStateFallback<1, true>(uint32_t, uint32_t);
template void PPC_PsqStStateFallback<0, false>(uint32_t, uint32_t, uint64_t);
template void PPC_PsqStStateFallback<0, true>(uint32_t, uint32_t, uint64_t);
template void PPC_PsqStStateFallback<1, false>(uint32_t, uint32_t, uint64_t);
template void PPC_PsqStStateFallback<1, true>(uint32_t, uint32_t, uint64_t);
template uint64_t PPC_PsqLResolvedStateFallback<0>(uint32_t, uint8_t*, uint32_t, uint32_t);
template uint64_t PPC_PsqLResolvedStateFallback<1>(uint32_t, uint8_t*, uint32_t, uint32_t);
template void PPC_PsqStResolvedStateFallback<0>(uint32_t, uint8_t*, uint32_t, uint32_t, uint64_t);
template void PPC_PsqStResolvedStateFallback<1>(uint32_t, uint8_t*, uint32_t, uint32_t, uint64_t);

// The instances translated code of this program uses.
template uint64_t PPC_PsqLGeneric<0, 0>(uint32_t, uint32_t);
template uint64_t PPC_PsqLGeneric<1, 0>(uint32_t, uint32_t);
template uint64_t PPC_PsqLGeneric<1, 6>(uint32_t, uint32_t);
template uint64_t PPC_PsqLGeneric<1, 7>(uint32_t, uint32_t);
template void PPC_PsqStGeneric<0, 0>(uint32_t, uint32_t, uint64_t);
template void PPC_PsqStGeneric<1, 0>(uint32_t, uint32_t, uint64_t);
template void PPC_PsqStGeneric<1, 6>(uint32_t, uint32_t, uint64_t);
template void PPC_PsqStGeneric<1, 7>(uint32_t, uint32_t, uint64_t);
// Keys this form does not list go to PPC_PsqSt and so take the general route, not the stack one.
template void PPC_PsqStStackGeneric<0, 0>(uint32_t, uint32_t, uint64_t);

// Writes the bits as given; denormal flushing and NaN quieting must already have been done.
void PpcWritePairThroughAccessor(uint32_t address, uint64_t pair) { Memory::Write64(address, pair); }
