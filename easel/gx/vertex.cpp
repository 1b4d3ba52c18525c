// Vertex descriptors, formats and arrays, texture-coordinate generation and
// the setup-unit line, point and offset registers of the GX API.
#include "easel/frame_worker.h"
#include "easel/gx/api_fields.h"
#include "easel/gx/fifo/buffer.h"
#include "easel/gx/gx_api.h"
#include "easel/gx/gx_state.h"
#include "easel/gx/shadow.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstring>
#include <mutex>

using easel::gx::fifo_packets;
using easel::gx::g_gxState;
using easel::gx::detail::put_field;
using easel::gx::detail::warn_out_of_range;

namespace {

// Writes one attribute's type into the shadow descriptor (SETVCDATTR).
void pack_vtx_desc(GXShadowData& gx, GXAttr attr, GXAttrType type) {
  if (attr <= GX_VA_TEX7MTXIDX) {
    put_field(gx.cpDescLo, attr, 1, type);
  } else if (attr == GX_VA_POS) {
    put_field(gx.cpDescLo, 9, 2, type);
  } else if (attr == GX_VA_NRM || attr == GX_VA_NBT) {
    (attr == GX_VA_NRM ? gx.hasNrms : gx.hasBiNrms) = type != GX_NONE;
    if (type != GX_NONE) {
      gx.nrmType = type;
    }
  } else if (attr == GX_VA_CLR0) {
    put_field(gx.cpDescLo, 13, 2, type);
  } else if (attr == GX_VA_CLR1) {
    put_field(gx.cpDescLo, 15, 2, type);
  } else if (attr >= GX_VA_TEX0 && attr <= GX_VA_TEX7) {
    put_field(gx.cpDescHi, 2 * (attr - GX_VA_TEX0), 2, type);
  }
}

// Whether the GX state's descriptor disagrees with the requested type, for
// the attributes the state holds.
bool state_desc_differs(GXAttr attr, GXAttrType type) {
  return attr < easel::gx::kAttrCount && g_gxState.vtxDesc[attr] != type;
}

struct DescSnapshot {
  uint32_t lo, hi, nrmType;
  uint8_t hasNrms, hasBiNrms;
  bool operator==(const DescSnapshot&) const = default;
};
DescSnapshot desc_snapshot(const GXShadowData& gx) {
  return {gx.cpDescLo, gx.cpDescHi, gx.nrmType, gx.hasNrms, gx.hasBiNrms};
}

// The normal's two bits follow the flags: the last non-zero type while a
// normal or binormal is present, else none.
void finish_vtx_desc(GXShadowData& gx, const DescSnapshot& before, bool force) {
  put_field(gx.cpDescLo, 11, 2, gx.hasNrms != 0 || gx.hasBiNrms != 0 ? gx.nrmType : 0);
  if (force || easel::gx::fifo::in_display_list() || desc_snapshot(gx) != before) {
    gx.dirtyState |= kDirtyVtxDesc;
  }
}

// Writes one attribute's format into the three words of a format (SETVAT).
void pack_vtx_attr_fmt(GXShadowData& gx, uint32_t format, GXAttr attr, uint32_t count, uint32_t type, uint32_t frac) {
  uint32_t& a = gx.vatA[format];
  if (attr == GX_VA_NRM || attr == GX_VA_NBT) {
    put_field(a, 10, 3, type);
    // NBT3 (three indices) is bit 31 beside the NBT count.
    const bool nbt3 = count == GX_NRM_NBT3;
    put_field(a, 9, 1, nbt3 ? 1 : count);
    put_field(a, 31, 1, nbt3 ? 1 : 0);
    return;
  }
  if (attr < GX_VA_POS || attr > GX_VA_TEX7) {
    return;
  }
  const std::array<uint32_t*, 3> words = {&a, &gx.vatB[format], &gx.vatC[format]};
  const VatField& f = kVatFields[attr - GX_VA_POS];
  put_field(*words[f.word], f.countBit, 1, count);
  put_field(*words[f.word], f.typeFirst, 3, type);
  if (f.hasFrac) {
    put_field(*words[f.fracWord], f.fracFirst, 5, frac);
  }
}

// Whether a format record must be sent whatever the shadow holds: it lies
// outside what the GX state records, or the state disagrees with it. The
// matrix and light arrays (21-24) have no field in the format's words, so
// no send can correct them: they never force one (the bridge declares
// them before every draw, and they never agree with the GX state).
bool state_fmt_differs(uint32_t format, GXAttr attr, GXCompCnt count, GXCompType type, uint8_t frac) {
  if (attr >= GX_POS_MTX_ARRAY && attr <= GX_LIGHT_ARRAY) {
    return false;
  }
  if (format >= GX_MAX_VTXFMT || attr < GX_VA_POS || attr > GX_VA_NBT) {
    return true;
  }
  const easel::gx::VertexAttrFormat& state = g_gxState.vtxFmts[format][attr];
  return state.compCount != count || state.compType != type || state.frac != frac;
}

struct FmtSnapshot {
  uint32_t a, b, c;
  bool operator==(const FmtSnapshot&) const = default;
};

void finish_vtx_attr_fmt(GXShadowData& gx, uint32_t format, const FmtSnapshot& before, bool force) {
  const FmtSnapshot after{gx.vatA[format], gx.vatB[format], gx.vatC[format]};
  if (force || easel::gx::fifo::in_display_list() || after != before) {
    gx.dirtyState |= kDirtyVtxAttrFmt;
    gx.dirtyVAT |= static_cast<uint8_t>(1u << format);
  }
}

// What the last EaselSetVtxLayout asked for and the shadow words it left.
struct LayoutMemo {
  bool valid = false;
  uint32_t format = 0;
  std::array<GXAttrType, 25> desc{};
  std::array<EaselVtxAttrFmt, 16> formats{};
  DescSnapshot descWords{};
  FmtSnapshot fmtWords{};
};
LayoutMemo s_layoutMemo;

// Of four formats' 48 bytes, the ones that hold values: count, type and
// fraction (offsets 0-8 of each 12), not the padding after the fraction.
constexpr std::array<uint8_t, 48> kFormatValueBytes = [] {
  std::array<uint8_t, 48> mask{};
  for (size_t i = 0; i < mask.size(); ++i) mask[i] = i % 12 <= offsetof(EaselVtxAttrFmt, frac) ? 0xFF : 0;
  return mask;
}();

// Whether the first 4 x groups formats hold the same counts, types and
// fractions as the first 4 x groups records of other (the last call's list
// or the GX state's layout). Sixteen bytes at a time with the padding masked
// out: this runs for every draw the bridge declares.
template <typename Other>
bool same_formats(const EaselVtxAttrFmt* formats, const Other* other, uint32_t groups) {
  static_assert(sizeof(Other) == 12 && sizeof(EaselVtxAttrFmt) == 12);
  static_assert(offsetof(Other, frac) == offsetof(EaselVtxAttrFmt, frac) && offsetof(EaselVtxAttrFmt, count) == 0 &&
                offsetof(EaselVtxAttrFmt, type) == 4);
  using Bytes = uint8_t __attribute__((vector_size(16)));
  const auto* a = reinterpret_cast<const uint8_t*>(formats);
  const auto* b = reinterpret_cast<const uint8_t*>(other);
  Bytes masks[3];
  std::memcpy(masks, kFormatValueBytes.data(), sizeof(masks));
  Bytes differs{};
  for (uint32_t g = 0; g < groups; ++g, a += 48, b += 48) {
#pragma GCC unroll 3
    for (uint32_t k = 0; k < 3; ++k) {
      Bytes x;
      Bytes y;
      std::memcpy(&x, a + 16 * k, sizeof(x));
      std::memcpy(&y, b + 16 * k, sizeof(y));
      differs |= (x ^ y) & masks[k];
    }
  }
  uint64_t words[2];
  std::memcpy(words, &differs, sizeof(words));
  return (words[0] | words[1]) == 0;
}
static_assert(offsetof(easel::gx::VertexAttrFormat, compCount) == 0 &&
              offsetof(easel::gx::VertexAttrFormat, compType) == 4 && sizeof(GXCompCnt) == 4 &&
              sizeof(GXCompType) == 4);

// Whether the setters would change nothing: the same values, the shadow's
// words as those values left them, the GX state agreeing with each value a
// setter compares (else it forces a send) and no display list being
// recorded. The descriptor's types are compared as bytes: an enum's bytes are
// its value.
bool layout_in_place(uint32_t format, const GXAttrType desc[25], const EaselVtxAttrFmt formats[16]) {
  const LayoutMemo& m = s_layoutMemo;
  static_assert(sizeof(m.desc) == 25 * sizeof(GXAttrType));
  if (!m.valid || m.format != format || easel::gx::fifo::in_display_list() ||
      std::memcmp(desc, m.desc.data(), sizeof(m.desc)) != 0 || !same_formats(formats, m.formats.data(), 4)) {
    return false;
  }
  const GXShadowData& gx = *__gx;
  if (desc_snapshot(gx) != m.descWords || FmtSnapshot{gx.vatA[format], gx.vatB[format], gx.vatC[format]} != m.fmtWords) {
    return false;
  }
  static_assert((GX_VA_TEX7 - GX_VA_POS + 1) % 4 == 0);
  return std::memcmp(g_gxState.vtxDesc.data(), desc, sizeof(m.desc)) == 0 &&
         same_formats(formats, &g_gxState.vtxFmts[format][GX_VA_POS], (GX_VA_TEX7 - GX_VA_POS + 1) / 4);
}

}  // namespace

extern "C" {

void EaselSetVtxLayout(GXVtxFmt format, const GXAttrType desc[25], const EaselVtxAttrFmt formats[16]) {
  if (format >= GX_MAX_VTXFMT) {
    warn_out_of_range("EaselSetVtxLayout", "vertex format", format, GX_MAX_VTXFMT - 1);
    return;
  }
  if (layout_in_place(format, desc, formats)) {
    return;
  }
  for (uint32_t a = 0; a < 25; ++a) {
    GXSetVtxDesc(static_cast<GXAttr>(a), desc[a]);
  }
  for (uint32_t a = GX_VA_POS; a <= GX_VA_TEX7 + 4; ++a) {
    const EaselVtxAttrFmt& f = formats[a - GX_VA_POS];
    GXSetVtxAttrFmt(format, static_cast<GXAttr>(a), static_cast<GXCompCnt>(f.count), static_cast<GXCompType>(f.type),
                    f.frac);
  }
  const GXShadowData& gx = *__gx;
  LayoutMemo& m = s_layoutMemo;
  m.valid = true;
  m.format = format;
  std::copy(desc, desc + 25, m.desc.begin());
  std::copy(formats, formats + 16, m.formats.begin());
  m.descWords = desc_snapshot(gx);
  m.fmtWords = FmtSnapshot{gx.vatA[format], gx.vatB[format], gx.vatC[format]};
}

void GXSetVtxDesc(GXAttr attr, GXAttrType type) {
  GXShadowData& gx = *__gx;
  const bool force = state_desc_differs(attr, type);
  const DescSnapshot before = desc_snapshot(gx);
  pack_vtx_desc(gx, attr, type);
  finish_vtx_desc(gx, before, force);
}

void GXSetVtxDescv(const GXVtxDescList* list) {
  GXShadowData& gx = *__gx;
  bool force = false;
  const DescSnapshot before = desc_snapshot(gx);
  for (; list != nullptr && list->attr != GX_VA_NULL; ++list) {
    force = force || state_desc_differs(list->attr, list->type);
    pack_vtx_desc(gx, list->attr, list->type);
  }
  finish_vtx_desc(gx, before, force);
}

void GXClearVtxDesc(void) {
  GXShadowData& gx = *__gx;
  gx.cpDescLo = 0x200;  // position direct, nothing else
  gx.cpDescHi = 0;
  gx.hasNrms = 0;
  gx.hasBiNrms = 0;
  gx.dirtyState |= kDirtyVtxDesc;
}

void GXSetSourceVtxDesc(GXAttr attr, GXAttrType type) {
  if (attr < easel::gx::kAttrCount) {
    std::lock_guard lock(easel::renderer_gpu_mutex());
    g_gxState.sourceVtxDesc[attr] = type;
  }
}

void GXSetVtxAttrFmt(GXVtxFmt format, GXAttr attr, GXCompCnt count, GXCompType type, uint8_t frac) {
  if (format >= GX_MAX_VTXFMT) {
    warn_out_of_range("GXSetVtxAttrFmt", "vertex format", format, GX_MAX_VTXFMT - 1);
    return;
  }
  GXShadowData& gx = *__gx;
  const bool force = state_fmt_differs(format, attr, count, type, frac);
  const FmtSnapshot before{gx.vatA[format], gx.vatB[format], gx.vatC[format]};
  pack_vtx_attr_fmt(gx, format, attr, count, type, frac);
  finish_vtx_attr_fmt(gx, format, before, force);
}

void GXSetVtxAttrFmtv(GXVtxFmt format, const GXVtxAttrFmtList* list) {
  if (format >= GX_MAX_VTXFMT) {
    warn_out_of_range("GXSetVtxAttrFmtv", "vertex format", format, GX_MAX_VTXFMT - 1);
    return;
  }
  GXShadowData& gx = *__gx;
  bool force = false;
  const FmtSnapshot before{gx.vatA[format], gx.vatB[format], gx.vatC[format]};
  for (; list != nullptr && list->attr != GX_VA_NULL; ++list) {
    force = force || state_fmt_differs(format, list->attr, list->cnt, list->compType, list->frac);
    pack_vtx_attr_fmt(gx, format, list->attr, list->cnt, list->compType, list->frac);
  }
  finish_vtx_attr_fmt(gx, format, before, force);
}

void GXSetArray(GXAttr attr, const void* data, uint32_t size, uint32_t stride, bool littleEndian) {
  // Arrays 9 to 24 exist; an attribute outside them would name an Easel
  // command the decoder does not know, which ends decoding and loses the
  // rest of the buffer.
  if (attr < GX_VA_POS || attr > GX_VA_NBT) {
    warn_out_of_range("GXSetArray", "attribute", attr, GX_VA_NBT);
    return;
  }
  const uint32_t n = attr == GX_VA_NBT ? 1 : attr - GX_VA_POS;
  fifo_packets()
      .array(GX_VA_POS + n, data, size, littleEndian)
      .cp(static_cast<uint8_t>(easel::gx::fifo::kCpArrayStride + n), stride & 0xFF);
}

void GXInvalidateVtxCache(void) { fifo_packets().invalidate_vertex_cache(); }

void GXSetTexCoordGen2(uint32_t texCoord, uint32_t func, uint32_t source, uint32_t matrix, bool normalize,
                       uint32_t postMatrix) {
  if (texCoord >= GX_MAX_TEXCOORD) {
    warn_out_of_range("GXSetTexCoordGen2", "texture coordinate", texCoord, GX_MAX_TEXCOORD - 1);
    return;
  }
  // The source's row in the XF input and its input form (bit 2: a
  // three-component source).
  uint32_t row = 5;
  uint32_t form = 0;
  if (source <= GX_TG_TANGENT) {
    constexpr uint32_t kRows[] = {0, 1, 3, 4};
    row = kRows[source];
    form = 1u << 2;
  } else if (source <= GX_TG_TEX7) {
    row = 5 + (source - GX_TG_TEX0);
  } else if (source == GX_TG_COLOR0 || source == GX_TG_COLOR1) {
    row = 2;
  }
  uint32_t word = 0;
  if (func == GX_TG_MTX3x4) {
    word = form | row << 7 | 2;  // projection STQ
  } else if (func == GX_TG_MTX2x4) {
    word = form | row << 7;
  } else if (func >= GX_TG_BUMP0 && func <= GX_TG_BUMP7) {
    word = form | row << 7 | 0x10 | (func - GX_TG_BUMP0) << 15 | ((source - GX_TG_TEXCOORD0) & 7) << 12;
  } else if (func == GX_TG_SRTG) {
    word = form | 0x120 | (source != GX_TG_COLOR0 ? 0x10u : 0u);
  }
  const auto coord = static_cast<uint16_t>(texCoord);
  const uint32_t post = ((postMatrix - GX_PTTEXMTX0) & ~0x100u) | uint32_t{normalize} << 8;
  fifo_packets().xf(static_cast<uint16_t>(0x1040 + coord), {word}).xf(static_cast<uint16_t>(0x1050 + coord), {post});

  GXShadowData& gx = *__gx;
  if (texCoord < 4) {
    put_field(gx.matIdxA, 6 + 6 * texCoord, 6, matrix);
  } else {
    put_field(gx.matIdxB, 6 * (texCoord - 4), 6, matrix);
  }
  __GXSetMatrixIndex(static_cast<GXAttr>(GX_VA_TEX0MTXIDX + texCoord));
}

void GXSetNumTexGens(uint8_t count) {
  GXShadowData& gx = *__gx;
  put_field(gx.genMode, 0, 4, count);
  fifo_packets().xf(0x103F, {count});
  gx.dirtyState |= kDirtyGenMode;
}

void GXSetLineWidth(uint8_t width, uint32_t texOffset) {
  GXShadowData& gx = *__gx;
  put_field(gx.lpSize, 0, 8, width);
  put_field(gx.lpSize, 16, 3, texOffset);
  fifo_packets().bp(gx.lpSize);
  gx.bpSent = 1;
}

void GXSetPointSize(uint8_t size, uint32_t texOffset) {
  GXShadowData& gx = *__gx;
  put_field(gx.lpSize, 8, 8, size);
  put_field(gx.lpSize, 19, 3, texOffset);
  fifo_packets().bp(gx.lpSize);
  gx.bpSent = 1;
}

void GXEnableTexOffsets(uint32_t texCoord, bool lineOffset, bool pointOffset) {
  if (texCoord >= GX_MAX_TEXCOORD) {
    warn_out_of_range("GXEnableTexOffsets", "texture coordinate", texCoord, GX_MAX_TEXCOORD - 1);
    return;
  }
  GXShadowData& gx = *__gx;
  put_field(gx.suTs0[texCoord], 18, 1, lineOffset);
  put_field(gx.suTs0[texCoord], 19, 1, pointOffset);
  fifo_packets().bp(gx.suTs0[texCoord]);
  gx.bpSent = 1;
}

}  // extern "C"
