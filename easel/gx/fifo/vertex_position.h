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

struct CachedLayout {
  bool valid = false;
  bool usable = false;
  // The decode run in which the layout was last compared with the state.
  uint64_t comparedInRun = 0;
  LayoutSource source;
  PositionLayout layout;
};
extern std::array<CachedLayout, GX_MAX_VTXFMT> g_layouts;
const PositionLayout* refresh_position_layout(uint32_t format);

// Moved on at the start of each decode and by each CP load of the
// descriptor or a format (command_processor.cpp). Inside a decode nothing
// else writes the descriptor or the formats, so a layout compared with the
// state since the last move is still right.
extern uint64_t g_layoutRun;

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
  // One test of the component type per vertex, not per component.
  const auto read = [&layout, p, &out](auto component) {
    out.v[0] = component(p);
    out.v[1] = component(p + layout.componentSize);
    out.v[2] = layout.components == 3 ? component(p + 2 * layout.componentSize) : 0.0f;
  };
  const float scale = layout.scale;
  switch (layout.compType) {
    case GX_U8:
      read([scale](const uint8_t* q) { return static_cast<float>(q[0]) * scale; });
      break;
    case GX_S8:
      read([scale](const uint8_t* q) { return static_cast<float>(static_cast<int8_t>(q[0])) * scale; });
      break;
    case GX_U16:
      read([scale, order](const uint8_t* q) { return static_cast<float>(read_u16(q, order)) * scale; });
      break;
    case GX_S16:
      read([scale, order](const uint8_t* q) {
        return static_cast<float>(static_cast<int16_t>(read_u16(q, order))) * scale;
      });
      break;
    default:
      read([order](const uint8_t* q) { return read_f32(q, order); });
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
// layout with the state once per decode run and format (see g_layoutRun).
[[gnu::always_inline]] inline const PositionLayout* decoding_position_layout(uint32_t format) {
  detail::CachedLayout& cached = detail::g_layouts[format & 7];
  if (cached.comparedInRun != detail::g_layoutRun) {
    position_layout(format);
    cached.comparedInRun = detail::g_layoutRun;
  }
  return cached.usable ? &cached.layout : nullptr;
}

// Three vertices of a draw (by number) projected as gx_vertex_ndc projects
// each (x widened as drawn) in the given position layout (null: none);
// false when any of them fails.
[[gnu::always_inline]] inline bool gx_vertices_ndc(const PositionLayout* layout, const uint8_t* data,
                                                   uint32_t vertexSize, const std::array<uint32_t, 3>& which,
                                                   bool bigEndian, std::array<float, 3>& x, std::array<float, 3>& y,
                                                   std::array<float, 3>& z) {
  if (layout == nullptr) {
    return false;
  }
  // A copy: the results written below could otherwise alias its fields.
  const PositionLayout l = *layout;
  for (size_t k = 0; k < which.size(); ++k) {
    if (!vertex_ndc_unwidened(l, data + uint64_t{which[k]} * vertexSize, bigEndian, x[k], y[k], z[k])) {
      return false;
    }
    x[k] *= g_qlnProjWiden;
  }
  return true;
}

}  // namespace easel::gx::fifo
