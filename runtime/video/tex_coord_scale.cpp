/*
 * Forwards texture-coordinate and texture-state calls to the renderer, then mirrors their effect
 * in the guest's GX data block. The renderer call comes first, so it happens even when the block
 * pointer is still 0. The mirror goes through ReplaceBits, which leaves neighbouring fields of a
 * register alone.
 */
#include "runtime/video/tex_coord_scale.h"

#include "easel/gx/gx_api.h"
#include "easel/gx/shadow.h"
#include "runtime/cpu/abi.h"
#include "runtime/cpu/memory.h"

namespace GxDataBlock {

// Read afresh on each call, so a block set up later is picked up.
uint32_t Address() { return Memory::Read32(kGxDataBlockPointerAddress); }

void ClearNothingSent() {
  const uint32_t block = Address();
  if (block != 0) Memory::Write16(block + kNothingSent, 0);
}

}  // namespace GxDataBlock

namespace {

// The SDK's own flush would not fail here, so neither does ours: a block
// that is not guest memory only loses the flag.
void ClearNothingSentSwallowingFaults() {
  try {
    GxDataBlock::ClearNothingSent();
  } catch (const Memory::AccessViolation&) {
  }
}

// Masking bits as well keeps a value from spilling over: a scale of 0 arrives as 0xFFFFFFFF and
// stores 0xFFFF, with bit 16 untouched.
void ReplaceBits(uint32_t address, uint32_t mask, uint32_t bits) {
  Memory::Write32(address, (Memory::Read32(address) & ~mask) | (bits & mask));
}

}  // namespace

void __GX__SetSUTexRegs() {
  __GXSetSUTexRegs();
  ClearNothingSentSwallowingFaults();
}

void __GX__FlushTextureState() { ClearNothingSentSwallowingFaults(); }

void GX__InvalidateTexAll() { GXInvalidateTexAll(); }

void GX__SetTexCoordScaleManually(uint32_t coord, uint32_t enable, uint32_t scaleS, uint32_t scaleT) {
  GXSetTexCoordScaleManually(coord, enable != 0, static_cast<uint16_t>(scaleS), static_cast<uint16_t>(scaleT));
  const uint32_t block = GxDataBlock::Address();
  if (block == 0) return;
  // The renderer refuses coordinates above 7; the block has room for 0-7 only.
  if (coord > 7) return;
  // Coordinate 3 owns bit 3, mask 0x8.
  ReplaceBits(block + GxDataBlock::kManualScaleMask, 1u << coord, (enable & 1) << coord);
  if (enable == 0) return;
  // For coordinate 2 the word is at +0x110, and a scale of 256 is stored as 0xFF.
  ReplaceBits(block + GxDataBlock::kScaleS + 4 * coord, 0xFFFF, scaleS - 1);
  ReplaceBits(block + GxDataBlock::kScaleT + 4 * coord, 0xFFFF, scaleT - 1);
  GxDataBlock::ClearNothingSent();
}

void GX__SetTexCoordBias(uint32_t coord, uint32_t biasS, uint32_t biasT) {
  GXSetTexCoordBias(coord, biasS != 0, biasT != 0);
  const uint32_t block = GxDataBlock::Address();
  if (block == 0) return;
  if (coord > 7) return;
  ReplaceBits(block + GxDataBlock::kScaleS + 4 * coord, 1u << 16, (biasS & 1) << 16);
  ReplaceBits(block + GxDataBlock::kScaleT + 4 * coord, 1u << 16, (biasT & 1) << 16);
  // The bias bits are stored either way, but the flag is cleared just for a coordinate under
  // manual scaling. The shift binds tighter than the &, so this tests bit coord.
  if ((Memory::Read32(block + GxDataBlock::kManualScaleMask) >> coord & 1) != 0) GxDataBlock::ClearNothingSent();
}

extern "C" {
void func_80100790(CpuContext* ctx) { AbiRawCpuThunk<__GX__SetSUTexRegs>::Invoke(ctx); }
void func_80101194(CpuContext* ctx) { AbiRawCpuThunk<__GX__FlushTextureState>::Invoke(ctx); }
void func_801005B8(CpuContext* ctx) { AbiRawCpuThunk<GX__InvalidateTexAll>::Invoke(ctx); }
}
