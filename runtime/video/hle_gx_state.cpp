/*
 * Decodes command-processor register writes into the bridge's copy of the vertex layout and
 * answers questions about that layout for code walking a vertex. ApplyCpRegWrite sends a write to
 * the renderer and then to ApplyCpRegWriteToShadow, which picks a decoder by register range. The
 * decoders cut the word into bit fields, store them in g_hleGxState and take a new generation only
 * if a descriptor or format field really changed. ResetVertex and NextEnabledAttr then step
 * through the enabled attributes in ascending order.
 */
#include "runtime/video/hle_gx_state.h"

#include "easel/gx/gx_api.h"
#include "runtime/cpu/memory.h"
#include "runtime/video/display_list_vertex_state.h"

HleGxState g_hleGxState;

// Parentheses select the size-and-value constructor, so 65536 zero bytes exist from the start and
// can be written by index; braces would ask for a two-element list.
HleGxState::HleGxState() : fifo(kHleInitialPacketBuffer, 0) {}

uint32_t HleGxState::ResetVertex() {
  curAttr = NextEnabledAttr(kHleNoAttr);
  compIndex = 0;
  return curAttr;
}

uint32_t HleGxState::NextEnabledAttr(uint32_t attr) const {
  // kHleNoAttr means "start from the beginning". Without this case 255 + 1 would begin past the
  // table and ResetVertex would find nothing.
  const uint32_t first = attr == kHleNoAttr ? 0 : attr + 1;
  for (uint32_t a = first; a < kHleAttrCount; ++a) {
    if (vtxDesc[a] != kAttrNone) return a;
  }
  return kHleNoAttr;
}

uint32_t HleGxState::GetExpectedCompCount(uint32_t attr, const VtxAttrFmt& fmt) {
  if (attr == kAttrPos) return fmt.count == 1 ? 3 : 2;
  // Codes 1 and 2 both carry three vectors of three components, hence 9; any other code is a
  // single normal of 3.
  if (attr == kAttrNrm) return fmt.count == 1 || fmt.count == 2 ? 9 : 3;
  if (attr == kAttrClr0 || attr == kAttrClr1) return fmt.count == 1 ? 4 : 3;
  if (attr >= kAttrTex0 && attr <= kAttrTex7) return fmt.count == 1 ? 2 : 1;
  return 1;
}

void HleGxState::MarkVertexStateChanged() {
  vtxStateDirty = 1;
  ++vtxStateGeneration;
}

namespace GxCpDecode {
namespace {

// The width must stay below 32, as the shift would otherwise be undefined. Bits(0x600, 9, 2)
// shifts to 3 and masks with 3, giving 3, a 16-bit index.
uint32_t Bits(uint32_t value, uint32_t low, uint32_t width) { return (value >> low) & ((1u << width) - 1); }

// Stores a field, reporting whether it changed.
template <typename T>
bool Store(T& field, T value) {
  // Callers combine results with |=, which evaluates its right side even when changed is already
  // true, so no field is skipped; || would stop storing after the first change.
  if (field == value) return false;
  field = value;
  return true;
}

bool StoreFmt(uint32_t format, uint32_t attr, uint32_t count, uint32_t type, uint32_t frac) {
  return Store(g_hleGxState.vtxAttr[format][attr], VtxAttrFmt{count, type, static_cast<uint8_t>(frac)});
}

// Rewriting the same layout leaves the generation alone, so code comparing generations sees no
// change.
void Finish(bool changed) {
  if (changed) g_hleGxState.MarkVertexStateChanged();
}

}  // namespace

uint8_t NormalFrac(uint32_t type) {
  switch (type) {
    case 0: return 7;
    case 1: return 6;
    case 2: return 15;
    case 3: return 14;
    default: return 0;
  }
}

void GxCpDecodeForwardToEasel(uint8_t reg, uint32_t value) {
  // The value goes out most significant byte first, as the command stream is big-endian whatever
  // the host's order.
  const uint8_t packet[6] = {0x08, reg, static_cast<uint8_t>(value >> 24), static_cast<uint8_t>(value >> 16),
                             static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value)};
  GXCallDisplayList(packet, sizeof packet);
  // The renderer's array takes a stride, whatever the bridge handed over.
  if (reg >= 0xB0 && reg <= 0xBF) ForgetEaselArray(kAttrPos + (reg - 0xB0));
}

// For 0x4401, bit 0 makes attribute 0 direct, bits 9-10 hold 2 (position by 8-bit index), bits
// 13-14 hold 2 (colour 0 by 8-bit index), and the rest become none.
void VcdLo(uint32_t value) {
  bool changed = false;
  for (uint32_t a = 0; a <= 8; ++a) changed |= Store(g_hleGxState.vtxDesc[a], Bits(value, a, 1));
  changed |= Store(g_hleGxState.vtxDesc[kAttrPos], Bits(value, 9, 2));
  changed |= Store(g_hleGxState.vtxDesc[kAttrNrm], Bits(value, 11, 2));
  changed |= Store(g_hleGxState.vtxDesc[kAttrClr0], Bits(value, 13, 2));
  changed |= Store(g_hleGxState.vtxDesc[kAttrClr1], Bits(value, 15, 2));
  // Normals of every kind are described under kAttrNrm here, so a leftover entry in this slot
  // would make NextEnabledAttr return an extra attribute.
  changed |= Store(g_hleGxState.vtxDesc[kAttrNbt], kAttrNone);
  Finish(changed);
}

void VcdHi(uint32_t value) {
  bool changed = false;
  for (uint32_t t = 0; t < 8; ++t) changed |= Store(g_hleGxState.vtxDesc[kAttrTex0 + t], Bits(value, 2 * t, 2));
  Finish(changed);
}

void VatA(uint8_t format, uint32_t value) {
  const uint32_t f = format & 7;
  bool changed = StoreFmt(f, kAttrPos, Bits(value, 0, 1), Bits(value, 1, 3), Bits(value, 4, 5));
  const uint32_t nrmType = Bits(value, 10, 3);
  // Bit 31 outranks bit 9: when set, the count becomes 2, three separately indexed vectors,
  // whatever bit 9 says.
  const uint32_t nrmCount = (value & 0x80000000u) != 0 ? 2 : Bits(value, 9, 1);
  changed |= StoreFmt(f, kAttrNrm, nrmCount, nrmType, NormalFrac(nrmType));
  changed |= StoreFmt(f, kAttrClr0, Bits(value, 13, 1), Bits(value, 14, 3), 0);
  changed |= StoreFmt(f, kAttrClr1, Bits(value, 17, 1), Bits(value, 18, 3), 0);
  changed |= StoreFmt(f, kAttrTex0, Bits(value, 21, 1), Bits(value, 22, 3), Bits(value, 25, 5));
  Finish(changed);
}

void VatB(uint8_t format, uint32_t value) {
  const uint32_t f = format & 7;
  bool changed = StoreFmt(f, kAttrTex0 + 1, Bits(value, 0, 1), Bits(value, 1, 3), Bits(value, 4, 5));
  changed |= StoreFmt(f, kAttrTex0 + 2, Bits(value, 9, 1), Bits(value, 10, 3), Bits(value, 13, 5));
  changed |= StoreFmt(f, kAttrTex0 + 3, Bits(value, 18, 1), Bits(value, 19, 3), Bits(value, 22, 5));
  // Coordinate 4's frac lives in VAT C.
  VtxAttrFmt& tex4 = g_hleGxState.vtxAttr[f][kAttrTex0 + 4];
  // The fraction is passed back unchanged, so this write cannot wipe what VatC stored; VatC does
  // the same with count and type. The two registers may therefore arrive in either order.
  changed |= StoreFmt(f, kAttrTex0 + 4, Bits(value, 27, 1), Bits(value, 28, 3), tex4.frac);
  Finish(changed);
}

void VatC(uint8_t format, uint32_t value) {
  const uint32_t f = format & 7;
  VtxAttrFmt& tex4 = g_hleGxState.vtxAttr[f][kAttrTex0 + 4];
  bool changed = StoreFmt(f, kAttrTex0 + 4, tex4.count, tex4.type, Bits(value, 0, 5));
  changed |= StoreFmt(f, kAttrTex0 + 5, Bits(value, 5, 1), Bits(value, 6, 3), Bits(value, 9, 5));
  changed |= StoreFmt(f, kAttrTex0 + 6, Bits(value, 14, 1), Bits(value, 15, 3), Bits(value, 18, 5));
  changed |= StoreFmt(f, kAttrTex0 + 7, Bits(value, 23, 1), Bits(value, 24, 3), Bits(value, 27, 5));
  Finish(changed);
}

uint32_t CanonicalArrayBase(uint32_t value) {
  const uint32_t physical = value & 0x1FFFFFFFu;
  // Zero stays zero instead of turning into 0x80000000, which is a real guest address.
  if (physical == 0) return 0;
  for (const uint32_t alias : {physical, physical | 0x80000000u, physical | 0xC0000000u}) {
    if (Memory::Contains(alias, 1)) return alias;
  }
  return physical | 0x80000000u;
}

void ApplyCpRegWrite(uint8_t reg, uint32_t value) {
  GxCpDecodeForwardToEasel(reg, value);
  ApplyCpRegWriteToShadow(reg, value);
}

void ApplyCpRegWriteToShadow(uint8_t reg, uint32_t value) {
  if (reg == 0x50) {
    VcdLo(value);
  } else if (reg == 0x60) {
    VcdHi(value);
  } else if (reg >= 0x70 && reg <= 0x77) {
    VatA(reg - 0x70, value);
  } else if (reg >= 0x80 && reg <= 0x87) {
    VatB(reg - 0x80, value);
  } else if (reg >= 0x90 && reg <= 0x97) {
    VatC(reg - 0x90, value);
  } else if (reg >= 0xA0 && reg <= 0xAF) {
    // Array writes do not go through Finish, so the dirty flag and generation say nothing about
    // bases or strides. Registers 0xA0 to 0xAF map to slots 9 to 24, inside the 26-entry table.
    g_hleGxState.arrays[kAttrPos + (reg - 0xA0)].base = CanonicalArrayBase(value);
  } else if (reg >= 0xB0 && reg <= 0xBF) {
    // The stride field is 8 bits wide, as the renderer decodes it.
    g_hleGxState.arrays[kAttrPos + (reg - 0xB0)].stride = value & 0xFFu;
  }
}

}  // namespace GxCpDecode
