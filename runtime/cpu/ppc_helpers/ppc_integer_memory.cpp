#include "runtime/cpu/ppc_helpers/ppc_integer_memory.h"

#include <cstring>

#include "runtime/cpu/cpu_context.h"
#include "runtime/cpu/memory.h"
#include "runtime/cpu/ppc_helpers/ppc_integer.h"

uint32_t g_reservationAddr = 0;
bool g_hasReservation = false;

namespace {
// nb as the 5-bit instruction field holds it, 0 standing for 32.
uint32_t ImmediateByteCount(uint32_t nb) {
  nb &= 31u;
  return nb == 0 ? 32u : nb;
}

void LoadString(uint32_t rD, uint32_t address, uint32_t count) {
  CpuContext* ctx = g_currentCpuContext;
  if (ctx == nullptr) return;
  uint32_t r = rD & 31u;
  uint32_t accumulator = 0;
  for (uint32_t j = 0; j < count; ++j) {
    accumulator = (accumulator << 8) | MemoryInline::ReadResolvedFallback<uint8_t>(address + j);
    if ((j & 3u) == 3u) {
      ctx->gpr[r] = accumulator;
      r = (r + 1u) & 31u;
      accumulator = 0;
    }
  }
  if ((count & 3u) != 0) ctx->gpr[r] = accumulator << (8u * (4u - (count & 3u)));
}
}  // namespace

void PPC_Lswi(uint32_t rD, uint32_t address, uint32_t nb) { LoadString(rD, address, ImmediateByteCount(nb)); }

void PPC_Lswx(uint32_t rD, uint32_t address) {
  const CpuContext* ctx = g_currentCpuContext;
  if (ctx == nullptr) return;
  LoadString(rD, address, ctx->xer & PpcReg::kXerByteCountMask);
}

void PPC_Stswi(uint32_t rS, uint32_t address, uint32_t nb) { StoreString(rS, address, ImmediateByteCount(nb)); }

void PPC_Stswx(uint32_t rS, uint32_t address) {
  const CpuContext* ctx = g_currentCpuContext;
  StoreString(rS, address, ctx != nullptr ? ctx->xer & PpcReg::kXerByteCountMask : 0u);
}

void StoreString(uint32_t rS, uint32_t address, uint32_t count) {
  const CpuContext* ctx = g_currentCpuContext;
  if (ctx == nullptr) return;
  uint32_t r = rS & 31u;
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t shift = 24u - 8u * (i & 3u);
    MemoryInline::WriteResolvedFallback<uint8_t>(address + i, static_cast<uint8_t>(ctx->gpr[r] >> shift));
    if ((i & 3u) == 3u) r = (r + 1u) & 31u;
  }
}

uint32_t PPC_Lwarx(uint32_t address) {
  g_reservationAddr = address;
  g_hasReservation = true;
  return MemoryInline::ReadResolvedFallback<uint32_t>(address);
}

uint32_t PPC_Stwcx(uint32_t address, uint32_t value) {
  const bool success = g_hasReservation && g_reservationAddr == address;
  g_hasReservation = false;
  if (success) MemoryInline::WriteResolvedFallback<uint32_t>(address, value);
  if (CpuContext* ctx = g_currentCpuContext) {
    const uint32_t so = (ctx->xer & PpcReg::kXerSO) != 0 ? PpcReg::kCrSO : 0u;
    const uint32_t field = (success ? PpcReg::kCrEQ : 0u) | so;
    ctx->cr = (ctx->cr & 0x0FFFFFFFu) | (field << PpcReg::CrFieldShift(0));
  }
  return success ? 1u : 0u;
}

uint32_t PPC_LoadWordByteReverse(uint32_t address) {
  return __builtin_bswap32(MemoryInline::ReadResolvedFallback<uint32_t>(address));
}

void PPC_StoreWordByteReverse(uint32_t address, uint32_t value) {
  MemoryInline::WriteResolvedFallback<uint32_t>(address, __builtin_bswap32(value));
}

uint32_t PPC_LoadHalfwordByteReverse(uint32_t address) {
  return __builtin_bswap16(MemoryInline::ReadResolvedFallback<uint16_t>(address));
}

void PPC_StoreHalfwordByteReverse(uint32_t address, uint32_t value) {
  MemoryInline::WriteResolvedFallback<uint16_t>(address, __builtin_bswap16(static_cast<uint16_t>(value)));
}

uint32_t memset_zero_32(uint32_t address) {
  constexpr uint32_t kBlockBytes = 32;
  // dcbz clears the whole cache block holding the address. Clearing 32 bytes
  // from an unaligned address would wipe data past the block, which callers
  // such as a zero-range loop stepping by 32 from an unaligned start rely on
  // staying intact.
  address &= ~(kBlockBytes - 1);
  uint8_t* host = nullptr;
  try {
    host = Memory::GetPointer(address, kBlockBytes);
  } catch (...) {
    // No host pointer for the whole block (unmapped, or hardware registers):
    // word stores route each part where the guest would have sent it.
    for (uint32_t offset = 0; offset < kBlockBytes; offset += 4) Memory::Write32(address + offset, 0);
    return 0;
  }
  std::memset(host, 0, kBlockBytes);
  return 0;
}
