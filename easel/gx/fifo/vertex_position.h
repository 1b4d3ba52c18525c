// The position of a vertex of the current vertex state, and its projection
// to normalised device coordinates by the current matrices: what the
// z-freeze plane, the full-screen tests, the draw extent and the bounding
// box read of a draw. Inline, so that the per-draw z-freeze plane pays no
// calls; the layout of each format's position is kept between draws.
//
// Game thread.
#pragma once

#include "easel/gx/fifo/format.h"
#include "easel/gx/fifo/xf.h"
#include "easel/gx/gx_state.h"

#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <type_traits>

namespace easel::gx::fifo {

// A vertex's position as stored and the number of the matrix that moves it.
struct ModelPosition {
  std::array<float, 3> v{};
  uint32_t matrix = 0;
};

// Where the position of a vertex of one format lies under the current
// descriptor: worked out once per draw, used for each of its vertices.
// Twelve bytes, so that a draw keeps its own copy cheaply.
struct PositionLayout {
  // 2^-frac: an integer component times it is exactly its ldexp by -frac
  // (at most 16 bits scaled by at most 2^-31 stays a normal float).
  float scale = 1.0f;
  // Where the position is: in the vertex, or in the array by an 8-bit or a
  // 16-bit index (every indexed type but GX_INDEX8 reads 16 bits).
  enum Source : uint8_t { kInVertex, kIndex8, kIndex16 };
  Source source = kInVertex;
  uint8_t compType = GX_U8;  // a GXCompType, at most GX_F32
  uint8_t components = 0;
  uint8_t componentSize = 0;
  uint8_t elementBytes = 0;  // components times componentSize
  uint8_t prefix = 0;        // bytes of matrix indices before it
  bool directMatrix = false;
  // compType and components as one key (compType * 2, plus 1 for XYZ), so
  // that a read tests one value for both.
  uint8_t shape = 0;
};
static_assert(sizeof(PositionLayout) == 12);

namespace detail {

// Each format's layout with the state it was worked out from: the
// descriptor's matrix-index and position entries and the format's position
// format. The state has writers besides the command processor (resets of
// the whole state, tests, fuzz targets), so a draw compares these few bytes
// rather than trusting a notice of change; a difference works the layout out
// anew.
struct LayoutSource {
  std::array<GXAttrType, GX_VA_POS + 1> descriptor{};
  GXCompCnt compCount = GX_POS_XY;
  GXCompType compType = GX_U8;
  uint8_t frac = 0;

  bool matches(const GXState& s, const VertexAttrFormat& f) const {
    return std::memcmp(descriptor.data(), s.vtxDesc.data(), sizeof(descriptor)) == 0 && compCount == f.compCount &&
           compType == f.compType && frac == f.frac;
  }
};

// What a draw reads first (usable, layout) at the start; 128 bytes, so that
// a format's entry is found by one shift.
struct alignas(128) CachedLayout {
  bool valid = false;
  bool usable = false;
  PositionLayout layout;
  LayoutSource source;
};
extern std::array<CachedLayout, GX_MAX_VTXFMT> g_layouts;
const PositionLayout* refresh_position_layout(uint32_t format);

// Bit n: format n's layout was compared with the state in this decode run.
// Cleared at the start of each decode and by each CP load of the descriptor
// or a format (command_processor.cpp, forget_compared_layouts). Inside a
// decode nothing else writes the descriptor or the formats, so a layout
// compared with the state since the last clearing is still right.
extern uint8_t g_layoutsCompared;
inline void forget_compared_layouts() { g_layoutsCompared = 0; }

}  // namespace detail

// The position layout of a format under the current state; null when its
// vertices have no readable position.
[[gnu::always_inline]] inline const PositionLayout* position_layout(uint32_t format) {
  if (format >= GX_MAX_VTXFMT) {
    return nullptr;
  }
  const detail::CachedLayout& cached = detail::g_layouts[format];
  if (!cached.valid || !cached.source.matches(g_gxState, g_gxState.vtxFmts[format][GX_VA_POS])) {
    return detail::refresh_position_layout(format);
  }
  return cached.usable ? &cached.layout : nullptr;
}

// Reads the position of one vertex: from the vertex, or from the position
// array, whose element must lie inside it whole.
[[gnu::always_inline]] inline bool read_position(const PositionLayout& layout, const uint8_t* vertex, bool bigEndian,
                                                 ModelPosition& out) {
  const GXState& s = g_gxState;
  const uint8_t* p = vertex + layout.prefix;
  bool order = bigEndian;
  if (layout.source != PositionLayout::kInVertex) {
    const uint32_t index = layout.source == PositionLayout::kIndex8 ? p[0] : read_u16(p, bigEndian);
    const ArrayState& array = s.arrays[GX_VA_POS];
    const uint64_t offset = uint64_t{index} * array.stride;
    if (array.data == nullptr || offset + layout.elementBytes > array.size) {
      return false;
    }
    p = static_cast<const uint8_t*>(array.data) + offset;
    order = !array.littleEndian;
  }
  // One test of the component type and count per vertex: each shape reads
  // its components at fixed offsets.
  const float scale = layout.scale;
  const auto read = [p, &out](auto component, auto size, auto components) {
    out.v[0] = component(p);
    out.v[1] = component(p + size());
    out.v[2] = components() == 3 ? component(p + 2 * size()) : 0.0f;
  };
  using Two = std::integral_constant<int, 2>;
  using Three = std::integral_constant<int, 3>;
  using Size1 = std::integral_constant<int, 1>;
  using Size2 = std::integral_constant<int, 2>;
  using Size4 = std::integral_constant<int, 4>;
  const auto u8 = [scale](const uint8_t* q) { return static_cast<float>(q[0]) * scale; };
  const auto s8 = [scale](const uint8_t* q) { return static_cast<float>(static_cast<int8_t>(q[0])) * scale; };
  const auto u16 = [scale, order](const uint8_t* q) { return static_cast<float>(read_u16(q, order)) * scale; };
  const auto s16 = [scale, order](const uint8_t* q) {
    return static_cast<float>(static_cast<int16_t>(read_u16(q, order))) * scale;
  };
  const auto f32 = [order](const uint8_t* q) { return read_f32(q, order); };
  switch (layout.shape) {
    case GX_U8 * 2:
      read(u8, Size1{}, Two{});
      break;
    case GX_U8 * 2 + 1:
      read(u8, Size1{}, Three{});
      break;
    case GX_S8 * 2:
      read(s8, Size1{}, Two{});
      break;
    case GX_S8 * 2 + 1:
      read(s8, Size1{}, Three{});
      break;
    case GX_U16 * 2:
      read(u16, Size2{}, Two{});
      break;
    case GX_U16 * 2 + 1:
      read(u16, Size2{}, Three{});
      break;
    case GX_S16 * 2:
      read(s16, Size2{}, Two{});
      break;
    case GX_S16 * 2 + 1:
      read(s16, Size2{}, Three{});
      break;
    case GX_F32 * 2:
      read(f32, Size4{}, Two{});
      break;
    default:
      read(f32, Size4{}, Three{});
      break;
  }
  if (layout.directMatrix) {
    const uint32_t row = vertex[0];
    if (row > 29) {
      return false;
    }
    out.matrix = row / 3;
  } else {
    out.matrix = s.currentPnMtx;
  }
  return out.matrix <= 9;
}

// The position in normalised device coordinates, x unwidened.
[[gnu::always_inline]] inline bool project(const ModelPosition& position, float& x, float& y, float& z) {
  const GXState& s = g_gxState;
  const Mat3x4<float>& m = s.pnMtx[position.matrix].pos;
  const auto row = [&position](const Vec4<float>& r) {
    return r.x * position.v[0] + r.y * position.v[1] + r.z * position.v[2] + r.w;
  };
  // Depth first: a vertex at or behind the eye needs no more.
  const float vz = row(m.m[2]);
  const std::array<float, 6>& p = s.xfProjection;
  if (s.projType == 1) {
    x = p[0] * row(m.m[0]) + p[1];
    y = p[2] * row(m.m[1]) + p[3];
    z = p[4] * vz + p[5];
  } else {
    if (!(vz < -1e-6f)) {
      return false;  // at or behind the eye
    }
    const float vx = row(m.m[0]);
    const float vy = row(m.m[1]);
    x = (p[0] * vx + p[1] * vz) / -vz;
    y = (p[2] * vy + p[3] * vz) / -vz;
    z = (p[4] * vz + p[5]) / -vz;
  }
  // Overflowing or undefined coordinates lie nowhere on screen.
  return std::isfinite(x) && std::isfinite(y) && std::isfinite(z);
}

[[gnu::always_inline]] inline bool vertex_ndc_unwidened(const PositionLayout& layout, const uint8_t* vertex,
                                                        bool bigEndian, float& x, float& y, float& z) {
  ModelPosition position;
  return read_position(layout, vertex, bigEndian, position) && project(position, x, y, z);
}

// position_layout for the draw decoder, inside a decode: compares the
// layout with the state once per decode run and format (see
// g_layoutsCompared).
[[gnu::always_inline]] inline const PositionLayout* decoding_position_layout(uint32_t format) {
  format &= 7;
  const uint32_t bit = 1u << format;
  if ((detail::g_layoutsCompared & bit) == 0) {
    position_layout(format);
    detail::g_layoutsCompared = static_cast<uint8_t>(detail::g_layoutsCompared | bit);
  }
  const detail::CachedLayout& cached = detail::g_layouts[format];
  return cached.usable ? &cached.layout : nullptr;
}

}  // namespace easel::gx::fifo
