// Thin replacements of texture-state SDK functions: they forward to the
// renderer's GX API and, where the SDK would also update its own GX state
// record, write the same offsets of the guest GX data block (its address is
// the guest word at 0x80001FFC, 0 until GX initialisation has run):
//   +0x002        u16  nothing-sent flag, cleared once register writes went out
//   +0x108 + 4c   u32  first scale register of coordinate c (bits 0-15 scale
//                      minus 1, bit 16 bias enable)
//   +0x128 + 4c   u32  second scale register of coordinate c (same layout)
//   +0x5E4        u32  manual-scale mask (bit c: coordinate c scaled manually)
// Block updates are read-modify-writes through the guest-memory accessors.
// Main thread only.
#pragma once

#include <cstdint>

#include "runtime/cpu/cpu_context.h"
#include "runtime/video/gx_init_sync.h"

inline constexpr uint32_t kGxDataBlockPointerAddress = kGuestGxBlockAddressWord;
inline constexpr uint32_t kSetSUTexRegsGuestAddress = 0x80100790;
inline constexpr uint32_t kSetTmemConfigGuestAddress = 0x8010090C;
inline constexpr uint32_t kFlushTextureStateGuestAddress = 0x80101194;
inline constexpr uint32_t kInvalidateTexAllGuestAddress = 0x801005B8;

namespace GxDataBlock {
inline constexpr uint32_t kNothingSent = 0x002;
inline constexpr uint32_t kScaleS = 0x108;
inline constexpr uint32_t kScaleT = 0x128;
inline constexpr uint32_t kManualScaleMask = 0x5E4;
// The guest block's address, 0 when GX initialisation has not run.
uint32_t Address();
// Clears the nothing-sent flag when the block exists.
void ClearNothingSent();
}  // namespace GxDataBlock

// __GXSetSUTexRegs, then the flag; a guest fault in the flag update is
// swallowed.
void __GX__SetSUTexRegs();
// Only the flag (faults swallowed); the renderer sends its texture state
// itself.
void __GX__FlushTextureState();
void GX__InvalidateTexAll();
// Registered nowhere in this game.
void GX__SetTexCoordScaleManually(uint32_t coord, uint32_t enable, uint32_t scaleS, uint32_t scaleT);
void GX__SetTexCoordBias(uint32_t coord, uint32_t biasS, uint32_t biasT);

// Host slots named like the translated functions at the registered
// addresses; nothing calls them. The TMEM configuration's slot does nothing,
// like that replacement.
extern "C" {
void func_80100790(CpuContext* ctx);
void func_8010090C(CpuContext* ctx);
void func_80101194(CpuContext* ctx);
void func_801005B8(CpuContext* ctx);
}
