/*
 * Turns the CP's vertex descriptor and format words into per-attribute records, then works out
 * from those records how many bytes a vertex takes. The decode functions store each field as it
 * comes, without rejecting reserved values, and write just the attributes their register covers,
 * leaving the rest of the array as it was. The descriptor says whether and how an attribute is
 * present, the format says how its data is laid out, and both size and table check need the two
 * together.
 */
#include "easel/gx/fifo/format.h"

namespace easel::gx::fifo {
namespace {

GXAttrType type2(uint32_t value, uint32_t first) { return static_cast<GXAttrType>(bits(value, first, 2)); }

void set(VertexAttrFormat& attr, uint32_t count, uint32_t type, uint32_t frac) {
  attr.compCount = static_cast<GXCompCnt>(count);
  attr.compType = static_cast<GXCompType>(type);
  attr.frac = static_cast<uint8_t>(frac);
}

// A normal's fixed point is set by its type: U8 7, S8 6, U16 15, S16 14.
uint32_t normal_frac(uint32_t type) {
  // Indexed by component type, so S16 (3) gives 14; F32 and the reserved types fall past the end
  // and get 0.
  constexpr uint32_t kFrac[] = {7, 6, 15, 14};
  return type < std::size(kFrac) ? kFrac[type] : 0;
}

// Bytes one attribute adds to a vertex; present is false when it adds none.
uint32_t attribute_size(GXAttr attr, GXAttrType type, const VertexAttrFormat& format) {
  // NBT3 carries a separate index for normal, binormal and tangent, so an indexed normal takes
  // three indices instead of one.
  const bool nbt3 = attr == GX_VA_NRM && format.compCount == GX_NRM_NBT3;
  switch (type) {
    case GX_NONE:
      return 0;
    case GX_INDEX8:
      return nbt3 ? 3 : 1;
    case GX_INDEX16:
      return nbt3 ? 6 : 2;
    case GX_DIRECT:
      return comp_type_size(attr, format.compType) * comp_cnt_count(attr, format.compCount);
  }
  return 0;
}

bool format_in_tables(GXAttr attr, const VertexAttrFormat& format) {
  // Matrix indices have no format field in the VAT groups, so there is nothing to check.
  if (attr <= GX_VA_TEX7MTXIDX) {
    return true;
  }
  const uint32_t type = format.compType;
  const uint32_t count = format.compCount;
  // Colours number their types separately: RGBA8 is 5, which the F32 bound (4) below would reject,
  // so they must be handled first.
  if (attr == GX_VA_CLR0 || attr == GX_VA_CLR1) {
    return type <= GX_RGBA8;
  }
  if (type > GX_F32) {
    return false;
  }
  if (attr == GX_VA_POS) {
    return count <= GX_POS_XYZ;
  }
  if (attr == GX_VA_NRM) {
    return count <= GX_NRM_NBT3;
  }
  return count <= GX_TEX_ST;
}

}  // namespace

void decode_vcd_lo(uint32_t value, std::array<GXAttrType, kAttrCount>& desc) {
  // One bit yields just 0 or 1, GX_NONE or GX_DIRECT: a matrix index is never fetched through an
  // array.
  for (uint32_t i = 0; i <= 8; ++i) {
    desc[GX_VA_PNMTXIDX + i] = static_cast<GXAttrType>(bits(value, i, 1));
  }
  desc[GX_VA_POS] = type2(value, 9);
  desc[GX_VA_NRM] = type2(value, 11);
  desc[GX_VA_CLR0] = type2(value, 13);
  desc[GX_VA_CLR1] = type2(value, 15);
}

void decode_vcd_hi(uint32_t value, std::array<GXAttrType, kAttrCount>& desc) {
  for (uint32_t k = 0; k < 8; ++k) {
    desc[GX_VA_TEX0 + k] = type2(value, 2 * k);
  }
}

void decode_vat_a(uint32_t value, std::array<VertexAttrFormat, kAttrCount>& format) {
  set(format[GX_VA_POS], bits(value, 0, 1), bits(value, 1, 3), bits(value, 4, 5));
  const uint32_t normalType = bits(value, 10, 3);
  // Bit 31 overrides bit 9, which otherwise picks between a lone normal (0) and NBT (1).
  const uint32_t normalCount = bits(value, 31, 1) != 0 ? GX_NRM_NBT3 : bits(value, 9, 1);
  set(format[GX_VA_NRM], normalCount, normalType, normal_frac(normalType));
  set(format[GX_VA_CLR0], bits(value, 13, 1), bits(value, 14, 3), 0);
  set(format[GX_VA_CLR1], bits(value, 17, 1), bits(value, 18, 3), 0);
  set(format[GX_VA_TEX0], bits(value, 21, 1), bits(value, 22, 3), bits(value, 25, 5));
}

void decode_vat_b(uint32_t value, std::array<VertexAttrFormat, kAttrCount>& format) {
  set(format[GX_VA_TEX1], bits(value, 0, 1), bits(value, 1, 3), bits(value, 4, 5));
  set(format[GX_VA_TEX2], bits(value, 9, 1), bits(value, 10, 3), bits(value, 13, 5));
  set(format[GX_VA_TEX3], bits(value, 18, 1), bits(value, 19, 3), bits(value, 22, 5));
  // Texture 4's fraction lives in group C.
  set(format[GX_VA_TEX4], bits(value, 27, 1), bits(value, 28, 3), format[GX_VA_TEX4].frac);
}

void decode_vat_c(uint32_t value, std::array<VertexAttrFormat, kAttrCount>& format) {
  // Writes the fraction alone, keeping the count and type from group B, so the two groups may
  // arrive in either order.
  format[GX_VA_TEX4].frac = static_cast<uint8_t>(bits(value, 0, 5));
  set(format[GX_VA_TEX5], bits(value, 5, 1), bits(value, 6, 3), bits(value, 9, 5));
  set(format[GX_VA_TEX6], bits(value, 14, 1), bits(value, 15, 3), bits(value, 18, 5));
  set(format[GX_VA_TEX7], bits(value, 23, 1), bits(value, 24, 3), bits(value, 27, 5));
}

uint32_t vertex_size(const std::array<GXAttrType, kAttrCount>& desc,
                     const std::array<VertexAttrFormat, kAttrCount>& format) {
  uint32_t size = 0;
  // For example, a 16-bit position index (2), 8-bit NBT3 normal indices (3) and an 8-bit texture 0
  // index (1) make 6 bytes.
  for (uint32_t attr = GX_VA_PNMTXIDX; attr <= GX_VA_TEX7; ++attr) {
    size += attribute_size(static_cast<GXAttr>(attr), desc[attr], format[attr]);
  }
  return size;
}

bool vertex_layout_in_tables(const std::array<GXAttrType, kAttrCount>& desc,
                             const std::array<VertexAttrFormat, kAttrCount>& format) {
  for (uint32_t attr = GX_VA_PNMTXIDX; attr <= GX_VA_TEX7; ++attr) {
    // Absent attributes are skipped, so a leftover reserved format on one of them does not reject
    // the layout; indexed ones are checked like direct ones.
    if (desc[attr] != GX_NONE && !format_in_tables(static_cast<GXAttr>(attr), format[attr])) {
      return false;
    }
  }
  return true;
}

}  // namespace easel::gx::fifo
