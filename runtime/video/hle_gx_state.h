// The bridge's shadow of the vertex layout the game programs into the
// command processor (descriptor, attribute table, arrays), the per-draw
// state of the vertex re-issue and the pipe's packet buffer, in one
// process-wide instance. GxCpDecode keeps the shadow in step with CP writes
// and forwards every write unchanged to the renderer.
//
// Main thread only (guest threads are fibers on it); no locks.
#pragma once

#include <cstdint>
#include <vector>

// One attribute of one vertex format.
struct VtxAttrFmt {
  uint32_t count = 1;  // the SDK's component-count code
  uint32_t type = 4;   // GXCompType code, stored unchanged even out of range
  uint8_t frac = 0;    // fractional bits of fixed-point components
  bool operator==(const VtxAttrFmt&) const = default;
};

struct HleGxArray {
  uint32_t base = 0;  // guest address
  uint32_t stride = 0;
};

constexpr uint32_t kHleAttrCount = 26;
constexpr uint32_t kHleNoAttr = 255;
constexpr uint32_t kHleVtxFmtCount = 8;
constexpr uint64_t kHleInitialPacketBuffer = 65536;

// GXAttr codes the bridge names.
constexpr uint32_t kAttrPos = 9;
constexpr uint32_t kAttrNrm = 10;
constexpr uint32_t kAttrClr0 = 11;
constexpr uint32_t kAttrClr1 = 12;
constexpr uint32_t kAttrTex0 = 13;
constexpr uint32_t kAttrTex7 = 20;
constexpr uint32_t kAttrPosMtxArray = 21;
constexpr uint32_t kAttrNbt = 25;

// GXAttrType codes.
constexpr uint32_t kAttrNone = 0;
constexpr uint32_t kAttrDirect = 1;
constexpr uint32_t kAttrIndex8 = 2;
constexpr uint32_t kAttrIndex16 = 3;

struct HleGxState {
  HleGxState();

  uint32_t vtxDesc[kHleAttrCount] = {};
  VtxAttrFmt vtxAttr[kHleVtxFmtCount][kHleAttrCount];
  uint64_t vtxStateHash = 0;
  uint8_t vtxStateDirty = 1;
  uint32_t vtxStateGeneration = 0;
  HleGxArray arrays[kHleAttrCount] = {};

  uint32_t curVtxFmt = 0;
  uint32_t curPrimitive = 0x90;
  uint32_t remainingVerts = 0;
  uint8_t inPrimitive = 0;
  uint8_t begun = 0;
  uint32_t curAttr = kHleNoAttr;
  int32_t compIndex = 0;
  float comps[9] = {};
  uint32_t rawComps[9] = {};

  std::vector<uint8_t> fifo;
  uint64_t readOffset = 0;
  uint64_t pending = 0;

  // Starts a vertex: the lowest enabled attribute (255 when none), no
  // component received.
  uint32_t ResetVertex();
  // The lowest enabled attribute above attr, 255 when none.
  uint32_t NextEnabledAttr(uint32_t attr) const;
  // Components one attribute carries in the stream.
  static uint32_t GetExpectedCompCount(uint32_t attr, const VtxAttrFmt& fmt);
  // Sets the dirty flag and takes a new generation.
  void MarkVertexStateChanged();
};

extern HleGxState g_hleGxState;

namespace GxCpDecode {
// Forwards the write to the renderer, then updates the shadow.
void ApplyCpRegWrite(uint8_t reg, uint32_t value);
// The shadow's half of ApplyCpRegWrite: for a display list's writes that
// reach the renderer with the list, where they lie among its draws.
void ApplyCpRegWriteToShadow(uint8_t reg, uint32_t value);
void VcdLo(uint32_t value);
void VcdHi(uint32_t value);
void VatA(uint8_t format, uint32_t value);
void VatB(uint8_t format, uint32_t value);
void VatC(uint8_t format, uint32_t value);
// The fraction the GX reads a normal's components of a type with.
uint8_t NormalFrac(uint32_t type);
// The 6-byte CP packet through GXCallDisplayList.
void GxCpDecodeForwardToEasel(uint8_t reg, uint32_t value);
// An array base as the shadow keeps it: the physical part, then the first
// mapped alias of physical, cached and uncached; the cached one when none is.
uint32_t CanonicalArrayBase(uint32_t value);
}  // namespace GxCpDecode
