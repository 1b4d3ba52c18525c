// Shader analysis: what a shader key actually reads (texture coordinates and
// maps, TEV registers that need a start value, konst colours, colour
// channels, lights, matrices, indirect stages) and from that the layout and
// size of the draw's uniform block.
//
// A pure function of the key: the uniform builder (once per draw) and the
// WGSL generator (once per key, on compile workers) both call it and agree on
// the block's layout without exchanging anything else. Re-entrant; no
// allocation.
#pragma once

#include "easel/gx/shader_config.h"

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>

namespace easel::gx {

// The largest uniform block a GX draw may have.
inline constexpr uint32_t MaxUniformSize = 3840;

// Ends the program: a bit past the end of a set of the analysis.
[[noreturn]] void bit_set_out_of_range();

// A set of N items (N at most 64) in one 64-bit word, bit i for item i.
template <size_t N>
struct BitSet {
  static_assert(N <= 64);
  uint64_t bits = 0;

  bool test(size_t i) const { return i < N && ((bits >> i) & 1) != 0; }
  // A bit past the end names an item the GX does not have: fatal.
  void set(size_t i) {
    if (i >= N) {
      bit_set_out_of_range();
    }
    bits |= uint64_t{1} << i;
  }
  bool any() const { return bits != 0; }
  uint32_t count() const { return static_cast<uint32_t>(std::popcount(bits)); }
  bool operator==(const BitSet&) const = default;
};

// Entries of postexMtxIndex and nrmMtxIndex.
inline constexpr uint8_t kCurrentMatrixSlot = 0xFE;  // the current position (normal) matrix
inline constexpr uint8_t kNoMatrixSlot = 0xFF;        // postexSlotOf: not in the block

struct ShaderInfo {
  BitSet<8> sampledTexCoords;      // generator outputs the pixel stage reads
  BitSet<8> sampledTextures;       // maps sampled by TEV stages, the Z texture or indirect stages
  BitSet<4> sampledKColors;
  BitSet<2> sampledColorChannels;  // rasterised channels 0 and 1
  // TEV registers (0 previous, 1-3 registers 0-2) read before an earlier
  // stage wrote them, and those some stage writes.
  BitSet<4> loadsTevRegColor;
  BitSet<4> loadsTevRegAlpha;
  BitSet<4> writesTevRegColor;
  BitSet<4> writesTevRegAlpha;
  BitSet<20> usedPostMtxs;
  // Read through an index, or a matrix-index attribute (0-8) given directly.
  BitSet<26> indexedAttrs;
  BitSet<4> usedIndStages;
  BitSet<8> indStageTextures;
  BitSet<3> usedIndMtxs;
  // Entry k of the block's postex_mtx: 0-9 position matrix, 10-19 texture
  // matrix n - 10, kCurrentMatrixSlot the current position matrix.
  std::array<uint8_t, 20> postexMtxIndex{};
  // Matrix 0-19 → its postex_mtx entry, kNoMatrixSlot when absent.
  std::array<uint8_t, 20> postexSlotOf{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                       0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  // Entry k of nrm_mtx: the position matrix 0-9 whose normal matrix it
  // holds, or kCurrentMatrixSlot.
  std::array<uint8_t, 10> nrmMtxIndex{};
  uint8_t postexCount = 0;
  uint8_t nrmCount = 0;
  // All ten position and normal matrices are in the block: the matrix is
  // chosen per vertex.
  bool allPnMtxs = false;
  // Byte size of the block, raised to the device's uniform offset alignment.
  uint32_t uniformSize = 0;
  uint8_t usesFog : 1 = 0;
  uint8_t usesLighting : 1 = 0;
  uint8_t usesZFreeze : 1 = 0;
  uint8_t lineMode : 2 = 0;  // 0 triangles, 1 lines, 2 line strip, 3 points

  bool operator==(const ShaderInfo&) const = default;
};

// What a TEV stage samples with.
struct TevStageTextureDependency {
  int32_t texCoord = -1;  // -1 none
  int32_t texMap = -1;    // -1 none
  bool hasTexMap = false;
};

// The analysis of config. Ends the program when the block would exceed
// MaxUniformSize after alignment, or on a key naming what the GX does not
// have (a TEV output register above 3, a post matrix outside 0-19, more than
// 16 TEV stages).
ShaderInfo build_shader_info(const ShaderConfig& config);

}  // namespace easel::gx
