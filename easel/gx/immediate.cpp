// Immediate-mode vertices of the GX API: GXBegin writes a draw header, each
// attribute call appends one value converted to the component type that the
// shadow's vertex descriptor and format declare for it, and GXEnd drains the
// FIFO buffer so that the command processor records the draw.
//
// The caller (the bridge's vertex re-issue and display-list interpreter) may
// pass any numeric type for any declared format, so the conversions clamp
// rather than wrap. A cursor walks the present attributes of the format in
// vertex order, so that the texture-coordinate and colour writers know which
// of several coordinates or colours a value belongs to.
#include "easel/gx/fifo/buffer.h"
#include "easel/gx/fifo/format.h"
#include "easel/gx/gx_api.h"
#include "easel/gx/shadow.h"
#include "easel/log.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>

namespace {

namespace fifo = easel::gx::fifo;
using fifo::bits;

const easel::Module Log{"easel::gx"};

constexpr uint32_t kNoAttr = 0xFF;
constexpr uint32_t kCacheAttrs = 26;

// One attribute of the cached layout.
struct ActiveAttrFmt {
  uint32_t cnt;              // component-count code
  uint32_t type;             // numeric or colour component type; 4 for matrix indices
  uint8_t frac;              // fraction bits of fixed-point components
  uint32_t attrType;         // GX_NONE, GX_DIRECT, GX_INDEX8, GX_INDEX16
  uint32_t valuesPerVertex;  // writer values that make up the attribute in one vertex
  uint32_t next;             // next present attribute of the vertex, kNoAttr after the last
};

constexpr ActiveAttrFmt kDisabled{1, GX_F32, 0, GX_NONE, 1, kNoAttr};

// The decoded layout of one vertex format, rebuilt when its key changes.
struct VtxCache {
  uint8_t valid = 0;
  uint32_t fmt = 0;
  uint32_t cpDescLo = 0;
  uint32_t cpDescHi = 0;
  uint32_t vatA = 0;
  uint32_t vatB = 0;
  uint32_t vatC = 0;
  uint8_t hasNrms = 0;
  uint8_t hasBiNrms = 0;
  uint32_t firstAttr = kNoAttr;
  // Bytes of one vertex as the writers lay it out; 0 when an attribute is
  // not direct (EaselAppendVertices).
  uint32_t directVertexSize = 0;
  std::array<ActiveAttrFmt, kCacheAttrs> attrs{};
};

VtxCache sVtxCache;

bool sInBegin = false;
uint32_t sBeginPrimitive = GX_TRIANGLES;
uint32_t sBeginVtxFmt = 0;
uint16_t sBeginNVerts = 0;
uint32_t sBeginFifoSize = 0;
uint32_t sWriteAttr = kNoAttr;
uint32_t sWriteAttrComps = 0;

// A writer's value: the kind says which of the three is authoritative.
enum ScalarKind : uint32_t { kFloat = 0, kSigned = 1, kUnsigned = 2 };
struct Scalar {
  uint32_t kind;
  float f;
  int32_t s;
  uint32_t u;
};

Scalar from_float(float v) { return {kFloat, v, 0, 0}; }
Scalar from_signed(int32_t v) { return {kSigned, static_cast<float>(v), v, static_cast<uint32_t>(v)}; }
Scalar from_unsigned(uint32_t v) { return {kUnsigned, static_cast<float>(v), static_cast<int32_t>(v), v}; }

void set_entry(uint32_t attr, uint32_t attrType, uint32_t cnt, uint32_t type, uint32_t frac) {
  sVtxCache.attrs[attr] = {cnt, type, static_cast<uint8_t>(frac), attrType, 1, kNoAttr};
}

// The bytes one vertex of the cached layout takes in the stream, as the
// writers above lay out its attributes; 0 when an attribute is not direct.
uint32_t direct_vertex_size(const VtxCache& cache) {
  uint32_t size = 0;
  for (uint32_t attr = cache.firstAttr; attr != kNoAttr; attr = cache.attrs[attr].next) {
    const ActiveAttrFmt& e = cache.attrs[attr];
    if (e.attrType != GX_DIRECT) {
      return 0;
    }
    if (attr <= GX_VA_TEX7MTXIDX) {
      size += 1;
    } else if (attr == GX_VA_CLR0 || attr == GX_VA_CLR1) {
      constexpr uint32_t kColorBytes[] = {2, 3, 4, 2, 3, 4};
      size += e.type < 6 ? kColorBytes[e.type] : 4;
    } else {
      const uint32_t componentBytes = e.type == GX_U8 || e.type == GX_S8 ? 1 : e.type == GX_U16 || e.type == GX_S16 ? 2 : 4;
      size += e.valuesPerVertex * componentBytes;
    }
  }
  return size;
}

void rebuild_vtx_cache(uint32_t fmt) {
  const GXShadowData& gx = *__gx;
  VtxCache& c = sVtxCache;
  c.valid = 1;
  c.fmt = fmt;
  c.cpDescLo = gx.cpDescLo;
  c.cpDescHi = gx.cpDescHi;
  c.vatA = gx.vatA[fmt];
  c.vatB = gx.vatB[fmt];
  c.vatC = gx.vatC[fmt];
  c.hasNrms = gx.hasNrms;
  c.hasBiNrms = gx.hasBiNrms;
  const uint32_t lo = c.cpDescLo;
  const uint32_t hi = c.cpDescHi;
  const uint32_t a = c.vatA;
  for (uint32_t attr = GX_VA_PNMTXIDX; attr <= GX_VA_TEX7MTXIDX; ++attr) {
    set_entry(attr, bits(lo, attr, 1), 1, GX_F32, 0);
  }
  const std::array<uint32_t, 3> words = {c.vatA, c.vatB, c.vatC};
  const auto set_from_format = [&words](uint32_t attr, uint32_t attrType) {
    const VatField& f = kVatFields[attr - GX_VA_POS];
    const uint32_t word = words[f.word];
    set_entry(attr, attrType, bits(word, f.countBit, 1), bits(word, f.typeFirst, 3),
              f.hasFrac ? bits(words[f.fracWord], f.fracFirst, 5) : 0);
  };
  set_from_format(GX_VA_POS, bits(lo, 9, 2));
  const uint32_t normalType = bits(a, 10, 3);
  // A normal's fixed point is set by its type.
  constexpr uint32_t kNormalFrac[] = {7, 6, 15, 14};
  set_entry(GX_VA_NRM, c.hasNrms != 0 || c.hasBiNrms != 0 ? bits(lo, 11, 2) : GX_NONE,
      bits(a, 31, 1) != 0 ? GX_NRM_NBT3 : bits(a, 9, 1), normalType,
      (normalType & 4) != 0 ? 0 : kNormalFrac[normalType]);
  set_from_format(GX_VA_CLR0, bits(lo, 13, 2));
  set_from_format(GX_VA_CLR1, bits(lo, 15, 2));
  for (uint32_t k = 0; k < 8; ++k) {
    set_from_format(GX_VA_TEX0 + k, bits(hi, 2 * k, 2));
  }
  for (uint32_t attr = GX_POS_MTX_ARRAY; attr < kCacheAttrs; ++attr) {
    set_entry(attr, GX_NONE, 1, GX_F32, 0);
  }

  for (uint32_t attr = GX_VA_POS; attr <= GX_VA_TEX7; ++attr) {
    ActiveAttrFmt& e = c.attrs[attr];
    const bool indexed = e.attrType == GX_INDEX8 || e.attrType == GX_INDEX16;
    if (attr == GX_VA_CLR0 || attr == GX_VA_CLR1) {
      e.valuesPerVertex = 1;
    } else if (indexed) {
      e.valuesPerVertex = attr == GX_VA_NRM && e.cnt == GX_NRM_NBT3 ? 3 : 1;
    } else if (attr == GX_VA_NRM) {
      e.valuesPerVertex = e.cnt != 0 ? 9 : 3;
    } else if (attr == GX_VA_POS) {
      e.valuesPerVertex = e.cnt != 0 ? 3 : 2;
    } else {
      e.valuesPerVertex = e.cnt != 0 ? 2 : 1;
    }
  }
  // The vertex walk: attributes 0 to 20 in order (GX_VA_NBT never takes
  // part).
  uint32_t next = kNoAttr;
  for (uint32_t attr = GX_VA_TEX7 + 1; attr-- > 0;) {
    c.attrs[attr].next = next;
    if (c.attrs[attr].attrType != GX_NONE) {
      next = attr;
    }
  }
  c.firstAttr = c.attrs[0].attrType != GX_NONE ? 0 : c.attrs[0].next;
  c.directVertexSize = direct_vertex_size(c);
}

inline void ensure_vtx_cache(uint32_t fmt) {
  const GXShadowData& gx = *__gx;
  const VtxCache& c = sVtxCache;
  if (c.valid != 0 && c.fmt == fmt && c.cpDescLo == gx.cpDescLo && c.cpDescHi == gx.cpDescHi &&
      c.vatA == gx.vatA[fmt] && c.vatB == gx.vatB[fmt] && c.vatC == gx.vatC[fmt] && c.hasNrms == gx.hasNrms &&
      c.hasBiNrms == gx.hasBiNrms) {
    return;
  }
  rebuild_vtx_cache(fmt);
}

inline const ActiveAttrFmt& attr_cache(uint32_t attr) {
  return attr < kCacheAttrs ? sVtxCache.attrs[attr] : kDisabled;
}

inline bool present(uint32_t attr) { return attr_cache(attr).attrType != GX_NONE; }

inline void put8(uint8_t v) { fifo::write(v); }
inline void put16(uint16_t v) { fifo::write(__builtin_bswap16(v)); }
inline void put32(uint32_t v) { fifo::write(__builtin_bswap32(v)); }

// Counts n values of attribute e in the open primitive and moves the cursor
// to the next present attribute (the first, for the next vertex) once the
// attribute is complete.
inline void advance(const ActiveAttrFmt& e, uint32_t n) {
  sWriteAttrComps += n;
  if (sWriteAttrComps >= e.valuesPerVertex) {
    sWriteAttr = e.next != kNoAttr ? e.next : sVtxCache.firstAttr;
    sWriteAttrComps = 0;
  }
}

// f x 2^frac rounded half away from zero, clamped to [lo, hi]; NaN, which
// has no integer, gives 0.
inline int64_t scaled(float f, uint8_t frac, int64_t lo, int64_t hi) {
  const double v = std::round(static_cast<double>(f) * static_cast<double>(uint64_t{1} << (frac & 31)));
  if (std::isnan(v)) {
    return 0;
  }
  if (v <= static_cast<double>(lo)) {
    return lo;
  }
  if (v >= static_cast<double>(hi)) {
    return hi;
  }
  return static_cast<int64_t>(v);
}

// The integer of a value for a fixed-point type of range [lo, hi]: floats
// are scaled by the fraction, integers are taken as they are.
inline int64_t fixed(const ActiveAttrFmt& e, const Scalar& v, int64_t lo, int64_t hi) {
  switch (v.kind) {
    case kFloat:
      return scaled(v.f, e.frac, lo, hi);
    case kSigned:
      return std::clamp<int64_t>(v.s, lo, hi);
    default:
      return std::min<int64_t>(v.u, hi);
  }
}

inline void write_numeric_component(const ActiveAttrFmt& e, const Scalar& v) {
  switch (e.type) {
    case GX_U8:
      put8(static_cast<uint8_t>(fixed(e, v, 0, 255)));
      break;
    case GX_S8:
      put8(static_cast<uint8_t>(fixed(e, v, -128, 127)));
      break;
    case GX_U16:
      put16(static_cast<uint16_t>(fixed(e, v, 0, 65535)));
      break;
    case GX_S16:
      put16(static_cast<uint16_t>(fixed(e, v, -32768, 32767)));
      break;
    default:
      // Every kind carries its value as a float too.
      put32(std::bit_cast<uint32_t>(v.f));
      break;
  }
}

template <uint32_t N>
inline void write_numeric_attr(uint32_t attr, const std::array<Scalar, N>& values) {
  ensure_vtx_cache(sBeginVtxFmt);
  if (sInBegin && attr != sWriteAttr) {
    sWriteAttr = attr;
    sWriteAttrComps = 0;
  }
  const ActiveAttrFmt& e = attr_cache(attr);
  if (e.attrType != GX_DIRECT) {
    return;
  }
  const uint32_t remaining =
      sWriteAttrComps < e.valuesPerVertex ? e.valuesPerVertex - sWriteAttrComps : e.valuesPerVertex;
  const uint32_t n = std::min(remaining, N);
  for (uint32_t i = 0; i < n; ++i) {
    write_numeric_component(e, values[i]);
  }
  if (sInBegin) {
    advance(e, n);
  }
}

// The first present attribute in [from, to], or kNoAttr.
inline uint32_t first_present(uint32_t from, uint32_t to) {
  for (uint32_t attr = from; attr <= to; ++attr) {
    if (present(attr)) {
      return attr;
    }
  }
  return kNoAttr;
}

// Which of a group of attributes (colours 11-12, texture coordinates 13-20)
// a value belongs to: the cursor's when it is one of them, else the next
// present one after the cursor, else the lowest present one; kNoAttr when
// none is present. Sets the cursor to a newly chosen attribute.
inline uint32_t resolve_in_group(uint32_t lowest, uint32_t highest) {
  if (sInBegin && sWriteAttr >= lowest && sWriteAttr <= highest && present(sWriteAttr)) {
    return sWriteAttr;
  }
  uint32_t attr = kNoAttr;
  if (sInBegin && sWriteAttr <= highest) {
    attr = first_present(std::max(sWriteAttr, lowest), highest);
  }
  if (attr == kNoAttr) {
    attr = first_present(lowest, highest);
  }
  if (attr != kNoAttr) {
    sWriteAttr = attr;
    sWriteAttrComps = 0;
  }
  return attr;
}

template <uint32_t N>
inline void write_tex_attr(const std::array<Scalar, N>& values) {
  ensure_vtx_cache(sBeginVtxFmt);
  const uint32_t attr = resolve_in_group(GX_VA_TEX0, GX_VA_TEX7);
  if (attr == kNoAttr) {
    return;  // no texture coordinate is present: nothing is written
  }
  write_numeric_attr<N>(attr, values);
}

// 8-bit channel to 5, 6 or 4 bits, rounded.
constexpr uint32_t to5(uint32_t c) { return (c * 31 + 127) / 255; }
constexpr uint32_t to6(uint32_t c) { return (c * 63 + 127) / 255; }
constexpr uint32_t to4(uint32_t c) { return (c * 15 + 127) / 255; }

inline void write_color_attr(uint8_t r, uint8_t g, uint8_t b, uint8_t a) {
  ensure_vtx_cache(sBeginVtxFmt);
  uint32_t attr = resolve_in_group(GX_VA_CLR0, GX_VA_CLR1);
  if (attr == kNoAttr) {
    attr = GX_VA_CLR0;
  }
  const ActiveAttrFmt& e = attr_cache(attr);
  if (e.attrType != GX_DIRECT) {
    return;
  }
  switch (e.type) {
    case GX_RGB565:
      put16(static_cast<uint16_t>(to5(r) << 11 | to6(g) << 5 | to5(b)));
      break;
    case GX_RGB8:
      put8(r);
      put8(g);
      put8(b);
      break;
    case GX_RGBX8:
      put8(r);
      put8(g);
      put8(b);
      put8(0xFF);
      break;
    case GX_RGBA4:
      put16(static_cast<uint16_t>(to4(r) << 12 | to4(g) << 8 | to4(b) << 4 | to4(a)));
      break;
    case GX_RGBA6: {
      const uint32_t v = to6(r) << 18 | to6(g) << 12 | to6(b) << 6 | to6(a);
      put8(static_cast<uint8_t>(v >> 16));
      put8(static_cast<uint8_t>(v >> 8));
      put8(static_cast<uint8_t>(v));
      break;
    }
    default:
      put8(r);
      put8(g);
      put8(b);
      put8(a);
      break;
  }
  if (sInBegin) {
    advance(e, 1);
  }
}

// An index (or matrix index) of attribute request: 11 stands for a colour
// and 13 for a texture coordinate, resolved like their values; the index is
// written whatever the attribute's declared type.
void write_index_attr(uint32_t request, uint16_t index, bool sixteenBitEntry) {
  ensure_vtx_cache(sBeginVtxFmt);
  uint32_t attr = request;
  if (request == GX_VA_CLR0 || request == GX_VA_TEX0) {
    attr = request == GX_VA_CLR0 ? resolve_in_group(GX_VA_CLR0, GX_VA_CLR1) : resolve_in_group(GX_VA_TEX0, GX_VA_TEX7);
    if (attr == kNoAttr) {
      attr = request;
    }
  } else if (sInBegin && attr != sWriteAttr) {
    sWriteAttr = attr;
    sWriteAttrComps = 0;
  }
  const ActiveAttrFmt& e = attr_cache(attr);
  if (e.attrType == GX_INDEX16 || (sixteenBitEntry && e.attrType != GX_INDEX8)) {
    put16(index);
  } else {
    put8(static_cast<uint8_t>(index));
  }
  if (sInBegin) {
    advance(e, 1);
  }
}

template <typename... T>
std::array<Scalar, sizeof...(T)> floats(T... v) {
  return {from_float(v)...};
}
template <typename... T>
std::array<Scalar, sizeof...(T)> signeds(T... v) {
  return {from_signed(v)...};
}
template <typename... T>
std::array<Scalar, sizeof...(T)> unsigneds(T... v) {
  return {from_unsigned(v)...};
}

uint8_t color_channel(float c) {
  const float v = std::round(c * 255.0f);
  return std::isnan(v) ? 0 : static_cast<uint8_t>(std::clamp(v, 0.0f, 255.0f));
}

// Whether size bytes are count whole vertices the open primitive takes as
// they stand (EaselAppendVertices).
bool takes_whole_vertices(uint64_t size, uint32_t count) {
  if (!sInBegin || fifo::in_display_list()) {
    return false;
  }
  ensure_vtx_cache(sBeginVtxFmt);
  // Between two vertices the cursor rests on the first attribute.
  if (sWriteAttr != sVtxCache.firstAttr || sWriteAttrComps != 0) {
    return false;
  }
  const uint32_t vertexSize = sVtxCache.directVertexSize;
  return vertexSize != 0 && uint64_t{vertexSize} * count == size;
}

// The room EaselReserveVertices handed out last, until its commit.
uint8_t* sReservedRoom = nullptr;
uint32_t sReservedVertices = 0;
uint32_t sReservedVertexSize = 0;

}  // namespace

namespace easel::gx::api_test_seams {
WriteCursor write_cursor() { return {sInBegin, sWriteAttr, sWriteAttrComps}; }
}  // namespace easel::gx::api_test_seams

extern "C" {

void GXBegin(GXPrimitive primitive, GXVtxFmt format, uint16_t count) {
  // The format is three bits of the draw opcode and indexes the shadow: a
  // larger number would change the opcode and read past the formats.
  if (format >= GX_MAX_VTXFMT) {
    easel::gx::detail::warn_out_of_range("GXBegin", "vertex format", format, GX_MAX_VTXFMT - 1);
    format = static_cast<GXVtxFmt>(format & 7);
  }
  if (__gx->dirtyState != 0) {
    __GXSetDirtyState();
  }
  if (pending_flush_word(*__gx) != 0) {
    __GXSendFlushPrim();
  }
  put8(static_cast<uint8_t>(uint32_t{primitive} | format));
  put16(count);
  sBeginNVerts = count;
  sBeginFifoSize = fifo::get_buffer_size();
  sBeginPrimitive = primitive;
  sBeginVtxFmt = format;
  sInBegin = true;
  ensure_vtx_cache(format);
  sWriteAttr = sVtxCache.firstAttr;
  sWriteAttrComps = 0;
}

void GXEnd(void) {
  if (sInBegin) {
    // Measured in the FIFO buffer, so a primitive recorded into a display
    // list counts 0 bytes. A drain inside the primitive leaves fewer bytes
    // than at its start: nothing to measure then.
    const uint32_t size = fifo::get_buffer_size();
    const uint32_t written = size >= sBeginFifoSize ? size - sBeginFifoSize : 0;
    if (sBeginNVerts != 0 && written != 0 && written % sBeginNVerts != 0) {
      const GXShadowData& gx = *__gx;
      Log.warn(
          "GXEnd: vertex data not evenly divisible: {} bytes for {} vertices prim={} fmt={} vcdLo=0x{:08x} "
          "vcdHi=0x{:08x} vatA=0x{:08x} vatB=0x{:08x} vatC=0x{:08x}",
          written, sBeginNVerts, sBeginPrimitive, sBeginVtxFmt, gx.cpDescLo, gx.cpDescHi, gx.vatA[sBeginVtxFmt],
          gx.vatB[sBeginVtxFmt], gx.vatC[sBeginVtxFmt]);
    }
    sInBegin = false;
    sWriteAttr = kNoAttr;
    sWriteAttrComps = 0;
  }
  if (!fifo::in_display_list()) {
    fifo::drain();
  }
}

void GXPosition3f32(float x, float y, float z) { write_numeric_attr<3>(GX_VA_POS, floats(x, y, z)); }
void GXPosition3u16(uint16_t x, uint16_t y, uint16_t z) { write_numeric_attr<3>(GX_VA_POS, unsigneds(x, y, z)); }
void GXPosition3s16(int16_t x, int16_t y, int16_t z) { write_numeric_attr<3>(GX_VA_POS, signeds(x, y, z)); }
void GXPosition3u8(uint8_t x, uint8_t y, uint8_t z) { write_numeric_attr<3>(GX_VA_POS, unsigneds(x, y, z)); }
void GXPosition3s8(int8_t x, int8_t y, int8_t z) { write_numeric_attr<3>(GX_VA_POS, signeds(x, y, z)); }
void GXPosition2f32(float x, float y) { write_numeric_attr<2>(GX_VA_POS, floats(x, y)); }
void GXPosition2u16(uint16_t x, uint16_t y) { write_numeric_attr<2>(GX_VA_POS, unsigneds(x, y)); }
void GXPosition2s16(int16_t x, int16_t y) { write_numeric_attr<2>(GX_VA_POS, signeds(x, y)); }
void GXPosition2u8(uint8_t x, uint8_t y) { write_numeric_attr<2>(GX_VA_POS, unsigneds(x, y)); }
void GXPosition2s8(int8_t x, int8_t y) { write_numeric_attr<2>(GX_VA_POS, signeds(x, y)); }
void GXPosition1x16(uint16_t index) { write_index_attr(GX_VA_POS, index, true); }
void GXPosition1x8(uint8_t index) { write_index_attr(GX_VA_POS, index, false); }

void GXNormal3f32(float x, float y, float z) { write_numeric_attr<3>(GX_VA_NRM, floats(x, y, z)); }
void GXNormal3u16(uint16_t x, uint16_t y, uint16_t z) { write_numeric_attr<3>(GX_VA_NRM, unsigneds(x, y, z)); }
void GXNormal3s16(int16_t x, int16_t y, int16_t z) { write_numeric_attr<3>(GX_VA_NRM, signeds(x, y, z)); }
void GXNormal3u8(uint8_t x, uint8_t y, uint8_t z) { write_numeric_attr<3>(GX_VA_NRM, unsigneds(x, y, z)); }
void GXNormal3s8(int8_t x, int8_t y, int8_t z) { write_numeric_attr<3>(GX_VA_NRM, signeds(x, y, z)); }
void GXNormal1x16(uint16_t index) { write_index_attr(GX_VA_NRM, index, true); }
void GXNormal1x8(uint8_t index) { write_index_attr(GX_VA_NRM, index, false); }

void GXColor4u8(uint8_t r, uint8_t g, uint8_t b, uint8_t a) { write_color_attr(r, g, b, a); }
void GXColor3u8(uint8_t r, uint8_t g, uint8_t b) { write_color_attr(r, g, b, 0xFF); }
void GXColor4f32(float r, float g, float b, float a) {
  write_color_attr(color_channel(r), color_channel(g), color_channel(b), color_channel(a));
}
void GXColor1u32(uint32_t rgba) {
  write_color_attr(static_cast<uint8_t>(rgba >> 24), static_cast<uint8_t>(rgba >> 16), static_cast<uint8_t>(rgba >> 8),
                   static_cast<uint8_t>(rgba));
}
void GXColor1u16(uint16_t rgb565) {
  const uint32_t r5 = rgb565 >> 11 & 0x1F;
  const uint32_t g6 = rgb565 >> 5 & 0x3F;
  const uint32_t b5 = rgb565 & 0x1F;
  write_color_attr(static_cast<uint8_t>(r5 * 255 / 31), static_cast<uint8_t>(g6 * 255 / 63),
                   static_cast<uint8_t>(b5 * 255 / 31), 0xFF);
}
void GXColor1x16(uint16_t index) { write_index_attr(GX_VA_CLR0, index, true); }
void GXColor1x8(uint8_t index) { write_index_attr(GX_VA_CLR0, index, false); }

void GXTexCoord2f32(float s, float t) { write_tex_attr<2>(floats(s, t)); }
void GXTexCoord2u16(uint16_t s, uint16_t t) { write_tex_attr<2>(unsigneds(s, t)); }
void GXTexCoord2s16(int16_t s, int16_t t) { write_tex_attr<2>(signeds(s, t)); }
void GXTexCoord2u8(uint8_t s, uint8_t t) { write_tex_attr<2>(unsigneds(s, t)); }
void GXTexCoord2s8(int8_t s, int8_t t) { write_tex_attr<2>(signeds(s, t)); }
void GXTexCoord1f32(float s) { write_tex_attr<1>(floats(s)); }
void GXTexCoord1u16(uint16_t s) { write_tex_attr<1>(unsigneds(s)); }
void GXTexCoord1s16(int16_t s) { write_tex_attr<1>(signeds(s)); }
void GXTexCoord1u8(uint8_t s) { write_tex_attr<1>(unsigneds(s)); }
void GXTexCoord1s8(int8_t s) { write_tex_attr<1>(signeds(s)); }
void GXTexCoord1x16(uint16_t index) { write_index_attr(GX_VA_TEX0, index, true); }
void GXTexCoord1x8(uint8_t index) { write_index_attr(GX_VA_TEX0, index, false); }

void GXMatrixIndex1u8(GXAttr attr, uint8_t index) { write_index_attr(attr, index, false); }

bool EaselAppendVertices(const uint8_t* bytes, uint32_t size, uint32_t count) {
  if (!takes_whole_vertices(size, count)) {
    return false;
  }
  fifo::write_bytes(bytes, size);
  return true;
}

uint8_t* EaselReserveVertices(uint32_t size, uint32_t count) {
  sReservedVertices = 0;
  sReservedRoom = nullptr;
  if (!takes_whole_vertices(size, count)) {
    return nullptr;
  }
  uint8_t* room = fifo::reserve(size);
  sReservedVertices = count;
  sReservedVertexSize = sVtxCache.directVertexSize;
  sReservedRoom = room;
  return room;
}

bool EaselCommitVertices(uint32_t count) {
  // The room is still the buffer's end only when nothing was written,
  // drained or regrown since, and the primitive it was handed out in is
  // still open.
  const bool held =
      sInBegin && sReservedRoom != nullptr && sReservedRoom == fifo::buffer_end() && count <= sReservedVertices;
  sReservedVertices = 0;
  sReservedRoom = nullptr;
  if (!held) {
    return false;
  }
  fifo::commit(count * sReservedVertexSize);
  return true;
}

void GXCmd1u8(uint8_t value) { put8(value); }
void GXCmd1u16(uint16_t value) { put16(value); }
void GXCmd1u32(uint32_t value) { put32(value); }
void GXCmd1u64(uint64_t value) { fifo::write(__builtin_bswap64(value)); }
void GXParam1u8(uint8_t value) { put8(value); }
void GXParam1u16(uint16_t value) { put16(value); }
void GXParam1u32(uint32_t value) { put32(value); }
void GXParam1s8(int8_t value) { put8(static_cast<uint8_t>(value)); }
void GXParam1s16(int16_t value) { put16(static_cast<uint16_t>(value)); }
void GXParam1s32(int32_t value) { put32(static_cast<uint32_t>(value)); }
void GXParam1f32(float value) { put32(std::bit_cast<uint32_t>(value)); }
void GXParam3f32(float x, float y, float z) {
  put32(std::bit_cast<uint32_t>(x));
  put32(std::bit_cast<uint32_t>(y));
  put32(std::bit_cast<uint32_t>(z));
}
void GXParam4f32(float x, float y, float z, float w) {
  GXParam3f32(x, y, z);
  put32(std::bit_cast<uint32_t>(w));
}

}  // extern "C"
