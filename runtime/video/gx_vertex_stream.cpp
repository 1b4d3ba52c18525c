#include "runtime/video/gx_vertex_stream.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <numbers>
#include <type_traits>

#include "easel/gx/fifo/format.h"
#include "easel/gx/fifo/raw_draw.h"
#include "easel/gx/gx_state.h"
#include "easel/gx/gx_api.h"
#include "runtime/cpu/memory.h"
#include "runtime/video/display_list_record.h"
#include "runtime/video/display_list_vertex_state.h"
#include "runtime/video/display_list_walk.h"
#include "runtime/video/draw_dump.h"
#include "runtime/video/gx_fifo_pipe.h"
#include "runtime/video/vi_retrace.h"

int32_t g_vertexPnMtx = -1;

namespace {

using DisplayListWalk::IndexAt;
using DisplayListWalk::LargestIndex;

bool IsIndexed(uint32_t desc) { return desc == kAttrIndex8 || desc == kAttrIndex16; }
bool IsTexCoord(uint32_t attr) { return attr >= kAttrTex0 && attr <= kAttrTex7; }
bool IsColor(uint32_t attr) { return attr == kAttrClr0 || attr == kAttrClr1; }

uint32_t ReadBe(const uint8_t* p, uint32_t size) {
  uint32_t value = 0;
  for (uint32_t i = 0; i < size; ++i) value = value << 8 | p[i];
  return value;
}

uint32_t ReadGuestBe(uint32_t address, uint32_t size) {
  switch (size) {
    case 1: return Memory::Read8(address);
    case 2: return Memory::Read16(address);
    default: return Memory::Read32(address);
  }
}

// Components an attribute of an array element or a submission carries.
uint32_t ComponentCount(uint32_t attr, const VtxAttrFmt& fmt) { return HleGxState::GetExpectedCompCount(attr, fmt); }

void SubmitColor(const uint8_t rgba[4], uint32_t count) {
  if (count == 1) {
    GXColor4u8(rgba[0], rgba[1], rgba[2], rgba[3]);
  } else {
    GXColor3u8(rgba[0], rgba[1], rgba[2]);
  }
}

void SubmitPosition(const float* c, const VtxAttrFmt& fmt, const uint32_t* raw) {
  const bool xyz = fmt.count == 1;
  QlnBBoxPosition(c, xyz ? 3 : 2);
  const uint32_t type = raw != nullptr ? fmt.type : 4;
  if (xyz) {
    switch (type) {
      case 0: return GXPosition3u8(static_cast<uint8_t>(raw[0]), static_cast<uint8_t>(raw[1]), static_cast<uint8_t>(raw[2]));
      case 1: return GXPosition3s8(static_cast<int8_t>(raw[0]), static_cast<int8_t>(raw[1]), static_cast<int8_t>(raw[2]));
      case 2: return GXPosition3u16(static_cast<uint16_t>(raw[0]), static_cast<uint16_t>(raw[1]), static_cast<uint16_t>(raw[2]));
      case 3: return GXPosition3s16(static_cast<int16_t>(raw[0]), static_cast<int16_t>(raw[1]), static_cast<int16_t>(raw[2]));
      default: return GXPosition3f32(c[0], c[1], c[2]);
    }
  }
  switch (type) {
    case 0: return GXPosition2u8(static_cast<uint8_t>(raw[0]), static_cast<uint8_t>(raw[1]));
    case 1: return GXPosition2s8(static_cast<int8_t>(raw[0]), static_cast<int8_t>(raw[1]));
    case 2: return GXPosition2u16(static_cast<uint16_t>(raw[0]), static_cast<uint16_t>(raw[1]));
    case 3: return GXPosition2s16(static_cast<int16_t>(raw[0]), static_cast<int16_t>(raw[1]));
    default: return GXPosition2f32(c[0], c[1]);
  }
}

void SubmitNormal3(const float* c, uint32_t type, const uint32_t* raw) {
  switch (raw != nullptr ? type : 4) {
    case 0: return GXNormal3u8(static_cast<uint8_t>(raw[0]), static_cast<uint8_t>(raw[1]), static_cast<uint8_t>(raw[2]));
    case 1: return GXNormal3s8(static_cast<int8_t>(raw[0]), static_cast<int8_t>(raw[1]), static_cast<int8_t>(raw[2]));
    case 2: return GXNormal3u16(static_cast<uint16_t>(raw[0]), static_cast<uint16_t>(raw[1]), static_cast<uint16_t>(raw[2]));
    case 3: return GXNormal3s16(static_cast<int16_t>(raw[0]), static_cast<int16_t>(raw[1]), static_cast<int16_t>(raw[2]));
    default: return GXNormal3f32(c[0], c[1], c[2]);
  }
}

void SubmitTexCoord(const float* c, const VtxAttrFmt& fmt, const uint32_t* raw) {
  const uint32_t type = raw != nullptr ? fmt.type : 4;
  if (fmt.count == 1) {
    switch (type) {
      case 0: return GXTexCoord2u8(static_cast<uint8_t>(raw[0]), static_cast<uint8_t>(raw[1]));
      case 1: return GXTexCoord2s8(static_cast<int8_t>(raw[0]), static_cast<int8_t>(raw[1]));
      case 2: return GXTexCoord2u16(static_cast<uint16_t>(raw[0]), static_cast<uint16_t>(raw[1]));
      case 3: return GXTexCoord2s16(static_cast<int16_t>(raw[0]), static_cast<int16_t>(raw[1]));
      default: return GXTexCoord2f32(c[0], c[1]);
    }
  }
  switch (type) {
    case 0: return GXTexCoord1u8(static_cast<uint8_t>(raw[0]));
    case 1: return GXTexCoord1s8(static_cast<int8_t>(raw[0]));
    case 2: return GXTexCoord1u16(static_cast<uint16_t>(raw[0]));
    case 3: return GXTexCoord1s16(static_cast<int16_t>(raw[0]));
    default: return GXTexCoord1f32(c[0]);
  }
}

// Reads count components of an array element, converted and raw. The
// component size is chosen once per element, floats taken as they are.
void ReadComponents(uint32_t address, const VtxAttrFmt& fmt, uint32_t count, float* comps, uint32_t* raw) {
  switch (GxStream::CompSize(fmt.type)) {
    case 4:
      for (uint32_t i = 0; i < count; ++i) {
        raw[i] = Memory::Read32(address + 4 * i);
        comps[i] = std::bit_cast<float>(raw[i]);
      }
      return;
    case 2:
      for (uint32_t i = 0; i < count; ++i) {
        raw[i] = Memory::Read16(address + 2 * i);
        comps[i] = GxStream::ConvertCompToFloat(raw[i], fmt.type, fmt.frac);
      }
      return;
    default:
      for (uint32_t i = 0; i < count; ++i) {
        raw[i] = Memory::Read8(address + i);
        comps[i] = GxStream::ConvertCompToFloat(raw[i], fmt.type, fmt.frac);
      }
      return;
  }
}

// The vertex layout's bytes for one format (the descriptor and the format's
// row), a memo's key: compared byte for byte, not by the state's
// generation, so that no write can leave what the memo holds stale.
struct LayoutBytes {
  uint32_t desc[kHleAttrCount] = {};
  VtxAttrFmt formats[kHleAttrCount];

  bool Equals(uint32_t format) const {
    const HleGxState& s = g_hleGxState;
    return std::memcmp(desc, s.vtxDesc, sizeof desc) == 0 &&
           std::memcmp(formats, s.vtxAttr[format & 7], sizeof formats) == 0;
  }
  void Take(uint32_t format) {
    const HleGxState& s = g_hleGxState;
    std::memcpy(desc, s.vtxDesc, sizeof desc);
    std::memcpy(formats, s.vtxAttr[format & 7], sizeof formats);
  }
};

// ---- Whole vertices at once. A draw whose every attribute reaches the
// renderer unchanged (matrix indices; positions, normals and texture
// coordinates of the five component types; RGB8 colours and RGBA8 ones
// with alpha) is re-issued whole vertices at a time: the bytes the
// attribute calls would append are gathered, from the stream and from the
// arrays, into room the renderer's buffer hands out (EaselReserveVertices,
// EaselCommitVertices). Anything else, a vertex whose array element lies
// outside guest memory or an unset array, takes the attribute calls.
struct WholeAttr {
  uint8_t attr = 0;
  bool indexed = false;
  uint8_t indexBytes = 0;    // indexed: 1 or 2 per index
  uint8_t indices = 1;       // indexed: 3 for a normal with one index per vector
  uint8_t componentBytes = 1;
  uint8_t components = 0;    // per index (per element)
  uint8_t elementBytes = 0;  // components * componentBytes
  uint32_t type = 0;
  uint8_t frac = 0;
};
// One column of the gather: the bytes every vertex of a chunk takes at
// `out` of its direct vertex, from `in` of its stream vertex: a run of
// direct values copied as it stands, or the element one index (of a fixed
// width) picks from the attribute's array.
struct GatherColumn {
  enum Kind : uint8_t { kCopy, kIndex8, kIndex16 };
  Kind kind = kCopy;
  uint8_t attr = 0;            // indexed: whose array
  uint8_t componentBytes = 1;  // indexed: read value by value when not copied from the host
  uint16_t bytes = 0;          // the run's or the element's
  uint16_t in = 0;
  uint16_t out = 0;
};
// At most one column an attribute, two more for a normal's three indices.
constexpr uint32_t kMaxGatherColumns = kHleAttrCount + 2;

struct WholeVertexLayout {
  bool usable = false;
  uint32_t generation = 0;
  uint32_t format = 0;
  uint32_t firstAttr = kHleNoAttr;
  uint32_t streamBytes = 0;  // a vertex in the pipe stream
  uint32_t directBytes = 0;  // the same vertex as the renderer takes it
  bool matrixIndex = false;  // the vertex starts with its matrix row
  bool hasPosition = false;
  uint32_t positionOffset = 0;  // where the position lies in the direct vertex
  WholeAttr position;
  uint32_t columnCount = 0;
  std::array<GatherColumn, kMaxGatherColumns> columns{};
};
WholeVertexLayout g_whole;
bool g_wholeVertices = true;
uint64_t g_wholeVerticesTaken = 0;
uint64_t g_chunksGatheredByVertex = 0;

// Whether the attribute's values pass the attribute calls unchanged, and
// how it lies in the stream and in its array.
bool WholeAttrOf(uint32_t a, const HleGxState& s, WholeAttr& out) {
  const uint32_t desc = s.vtxDesc[a];
  const VtxAttrFmt& fmt = s.vtxAttr[s.curVtxFmt & 7][a];
  out = WholeAttr{};
  out.attr = static_cast<uint8_t>(a);
  if (a <= 8) {
    out.components = 1;
    return desc == kAttrDirect;
  }
  if (a > kAttrTex7 || (desc != kAttrDirect && !IsIndexed(desc))) return false;
  out.indexed = IsIndexed(desc);
  out.indexBytes = desc == kAttrIndex16 ? 2 : 1;
  out.type = fmt.type;
  out.frac = fmt.frac;
  if (IsColor(a)) {
    // RGB8 as it stands; RGBA8 only with alpha (else the call gives 255).
    if (!(fmt.type == 1 || (fmt.type == 5 && fmt.count == 1))) return false;
    // Read byte by byte, as the attribute calls read a colour.
    out.componentBytes = 1;
    out.components = static_cast<uint8_t>(GxStream::ColorSize(fmt.type, fmt.count));
    return true;
  }
  if (fmt.type > 4) return false;
  out.componentBytes = static_cast<uint8_t>(GxStream::CompSize(fmt.type));
  out.components = static_cast<uint8_t>(HleGxState::GetExpectedCompCount(a, fmt));
  if (a == kAttrNrm && fmt.count == 2 && out.indexed) {
    out.indices = 3;
    out.components = 3;
  }
  return true;
}

// The columns of one attribute, placed where the vertex's bytes stand so
// far: a direct one joins the copy run just before it.
void AddGatherColumns(const WholeAttr& attr, WholeVertexLayout& w) {
  if (!attr.indexed) {
    if (w.columnCount != 0 && w.columns[w.columnCount - 1].kind == GatherColumn::kCopy) {
      GatherColumn& run = w.columns[w.columnCount - 1];
      run.bytes = static_cast<uint16_t>(run.bytes + attr.elementBytes);
      return;
    }
    w.columns[w.columnCount++] = {GatherColumn::kCopy, attr.attr, attr.componentBytes, attr.elementBytes,
                                  static_cast<uint16_t>(w.streamBytes), static_cast<uint16_t>(w.directBytes)};
    return;
  }
  const GatherColumn::Kind kind = attr.indexBytes == 1 ? GatherColumn::kIndex8 : GatherColumn::kIndex16;
  for (uint32_t i = 0; i < attr.indices; ++i) {
    w.columns[w.columnCount++] = {kind, attr.attr, attr.componentBytes, attr.elementBytes,
                                  static_cast<uint16_t>(w.streamBytes + i * attr.indexBytes),
                                  static_cast<uint16_t>(w.directBytes + i * attr.elementBytes)};
  }
}

void MakeWholeVertexPlan() {
  const HleGxState& s = g_hleGxState;
  WholeVertexLayout& w = g_whole;
  w = WholeVertexLayout{};
  w.firstAttr = s.NextEnabledAttr(kHleNoAttr);
  for (uint32_t a = w.firstAttr; a != kHleNoAttr; a = s.NextEnabledAttr(a)) {
    WholeAttr attr;
    if (!WholeAttrOf(a, s, attr)) return;
    attr.elementBytes = static_cast<uint8_t>(attr.components * attr.componentBytes);
    if (a == 0) w.matrixIndex = true;
    if (a == kAttrPos) {
      w.hasPosition = true;
      w.position = attr;
      w.positionOffset = w.directBytes;
    }
    AddGatherColumns(attr, w);
    const uint32_t values = uint32_t{attr.elementBytes} * attr.indices;
    w.streamBytes += attr.indexed ? uint32_t{attr.indexBytes} * attr.indices : values;
    w.directBytes += values;
  }
  w.usable = w.columnCount != 0 && g_wholeVertices;
}

// The layout the plan was last made for: a game draws mostly with the
// layout it drew with last, and making the plan costs far more than
// comparing the state it reads.
struct WholePlanKey {
  bool valid = false;
  bool wholeVertices = false;
  LayoutBytes layout;
};
WholePlanKey g_wholePlanKey;

void PlanWholeVertices() {
  const HleGxState& s = g_hleGxState;
  WholePlanKey& key = g_wholePlanKey;
  if (!key.valid || key.wholeVertices != g_wholeVertices || !key.layout.Equals(s.curVtxFmt)) {
    MakeWholeVertexPlan();
    key.valid = true;
    key.wholeVertices = g_wholeVertices;
    key.layout.Take(s.curVtxFmt);
  }
  g_whole.generation = s.vtxStateGeneration;
  g_whole.format = s.curVtxFmt;
}

// The host bytes of a guest range inside one page that reads need not
// resolve first (as the accessors' fast path finds them), or null.
const uint8_t* ReadableBytes(uint32_t address, uint32_t length) {
  if ((address & (MemoryInline::kPageSize - 1)) + length > MemoryInline::kPageSize) return nullptr;
  const uint64_t entry = MemoryInline::g_fullReadablePageBias[address >> MemoryInline::kPageShift];
  return entry != 0 ? reinterpret_cast<const uint8_t*>(static_cast<uintptr_t>(entry + address - 1)) : nullptr;
}

// A value's few bytes: fixed-size copies for the sizes layouts mostly have
// (a call of memcpy costs more than the copy, a byte loop more still).
inline void CopyFew(uint8_t* out, const uint8_t* in, uint32_t n) {
  switch (n) {
    case 4: std::memcpy(out, in, 4); return;
    case 8: std::memcpy(out, in, 8); return;
    case 12: std::memcpy(out, in, 12); return;
    default:
      for (uint32_t i = 0; i < n; ++i) out[i] = in[i];
  }
}

// An array element's bytes, big-endian as guest memory holds them: copied
// from the host when the page allows, else read value by value through the
// accessors. False when it lies outside guest memory.
bool CopyElement(uint32_t address, const GatherColumn& c, uint8_t* out) {
  if (const uint8_t* host = ReadableBytes(address, c.bytes)) {
    CopyFew(out, host, c.bytes);
    return true;
  }
  if (!Memory::Contains(address, c.bytes)) return false;
  const uint32_t size = c.componentBytes;
  for (uint32_t at = 0; at < c.bytes; at += size) {
    const uint32_t v = ReadGuestBe(address + at, size);
    for (uint32_t b = 0; b < size; ++b) out[at + b] = static_cast<uint8_t>(v >> (8 * (size - 1 - b)));
  }
  return true;
}

// Whether every array the plan indexes is set: for an unset one the
// attribute calls give stand-in values, which the gather does not make.
bool IndexedArraysSet() {
  const HleGxState& s = g_hleGxState;
  const WholeVertexLayout& w = g_whole;
  for (uint32_t k = 0; k < w.columnCount; ++k) {
    const GatherColumn& c = w.columns[k];
    const HleGxArray& array = s.arrays[c.attr];
    if (c.kind != GatherColumn::kCopy && (array.base == 0 || array.stride == 0)) return false;
  }
  return true;
}

// Appends one vertex's direct bytes at out from its stream bytes at in, its
// indexed arrays set, column by column; false (nothing to rely on in out)
// when an array element lies outside guest memory: the attribute calls take
// the vertex.
bool GatherVertex(const uint8_t* in, uint8_t* out) {
  const HleGxState& s = g_hleGxState;
  const WholeVertexLayout& w = g_whole;
  for (uint32_t k = 0; k < w.columnCount; ++k) {
    const GatherColumn& c = w.columns[k];
    if (c.kind == GatherColumn::kCopy) {
      CopyFew(out + c.out, in + c.in, c.bytes);
      continue;
    }
    const uint32_t index = c.kind == GatherColumn::kIndex8 ? IndexAt<1>(in + c.in) : IndexAt<2>(in + c.in);
    const HleGxArray& array = s.arrays[c.attr];
    if (!CopyElement(array.base + index * array.stride, c, out + c.out)) return false;
  }
  return true;
}

// A chunk's vertices column by column, each column's loop of one kind and,
// for the sizes layouts mostly have, of a constant size.
template <uint32_t kBytes>
inline void CopyValue(uint8_t* out, const uint8_t* in, uint32_t bytes) {
  if constexpr (kBytes != 0) {
    std::memcpy(out, in, kBytes);
  } else {
    for (uint32_t i = 0; i < bytes; ++i) out[i] = in[i];
  }
}

template <typename Body>
inline void WithConstantSize(uint32_t bytes, Body&& body) {
  switch (bytes) {
    case 1: return body(std::integral_constant<uint32_t, 1>{});
    case 2: return body(std::integral_constant<uint32_t, 2>{});
    case 3: return body(std::integral_constant<uint32_t, 3>{});
    case 4: return body(std::integral_constant<uint32_t, 4>{});
    case 6: return body(std::integral_constant<uint32_t, 6>{});
    case 8: return body(std::integral_constant<uint32_t, 8>{});
    case 12: return body(std::integral_constant<uint32_t, 12>{});
    default: return body(std::integral_constant<uint32_t, 0>{});
  }
}

template <uint32_t kIndexBytes>
void GatherIndexedColumn(const GatherColumn& c, const uint8_t* host, uint32_t stride, const uint8_t* in,
                         uint32_t streamBytes, uint8_t* out, uint32_t directBytes, uint32_t vertices) {
  in += c.in;
  out += c.out;
  WithConstantSize(c.bytes, [&](auto size) {
    for (uint32_t v = 0; v < vertices; ++v, in += streamBytes, out += directBytes) {
      CopyValue<decltype(size)::value>(out, host + IndexAt<kIndexBytes>(in) * stride, c.bytes);
    }
  });
}

void GatherCopyColumn(const GatherColumn& c, const uint8_t* in, uint32_t streamBytes, uint8_t* out,
                      uint32_t directBytes, uint32_t vertices) {
  in += c.in;
  out += c.out;
  WithConstantSize(c.bytes, [&](auto size) {
    for (uint32_t v = 0; v < vertices; ++v, in += streamBytes, out += directBytes) {
      CopyValue<decltype(size)::value>(out, in, c.bytes);
    }
  });
}

// Gathers a chunk of whole vertices when every element its indices pick
// lies in one page that reads as the host's bytes: each array is checked
// once, from its base to the largest index's element, not element by
// element. False (nothing written) otherwise: the chunk then goes vertex by
// vertex, which reads what lies elsewhere through the accessors.
bool GatherChunk(const uint8_t* in, uint32_t vertices, uint8_t* out) {
  const HleGxState& s = g_hleGxState;
  const WholeVertexLayout& w = g_whole;
  std::array<const uint8_t*, kMaxGatherColumns> hosts{};
  for (uint32_t k = 0; k < w.columnCount; ++k) {
    const GatherColumn& c = w.columns[k];
    if (c.kind == GatherColumn::kCopy) continue;
    const uint32_t largest = c.kind == GatherColumn::kIndex8 ? LargestIndex<1>(in + c.in, w.streamBytes, vertices)
                                                             : LargestIndex<2>(in + c.in, w.streamBytes, vertices);
    const HleGxArray& array = s.arrays[c.attr];
    const uint64_t span = uint64_t{largest} * array.stride + c.bytes;
    hosts[k] = span <= MemoryInline::kPageSize ? ReadableBytes(array.base, static_cast<uint32_t>(span)) : nullptr;
    if (hosts[k] == nullptr) return false;
  }
  for (uint32_t k = 0; k < w.columnCount; ++k) {
    const GatherColumn& c = w.columns[k];
    switch (c.kind) {
      case GatherColumn::kCopy:
        GatherCopyColumn(c, in, w.streamBytes, out, w.directBytes, vertices);
        break;
      case GatherColumn::kIndex8:
        GatherIndexedColumn<1>(c, hosts[k], s.arrays[c.attr].stride, in, w.streamBytes, out, w.directBytes, vertices);
        break;
      case GatherColumn::kIndex16:
        GatherIndexedColumn<2>(c, hosts[k], s.arrays[c.attr].stride, in, w.streamBytes, out, w.directBytes, vertices);
        break;
    }
  }
  return true;
}

// What the attribute calls do besides writing, for count gathered
// vertices: each vertex's matrix number, and its position to the box. The
// positions are converted only when the box or the dump takes them; else
// only the last matrix number is left, as the calls leave it.
void NoteVertices(const uint8_t* direct, uint32_t count) {
  const WholeVertexLayout& w = g_whole;
  if (!w.hasPosition || !QlnBBoxWantsPositions()) {
    if (w.matrixIndex && count != 0) g_vertexPnMtx = direct[uint64_t{count - 1} * w.directBytes] / 3;
    return;
  }
  const WholeAttr& p = w.position;
  for (uint32_t v = 0; v < count; ++v, direct += w.directBytes) {
    if (w.matrixIndex) g_vertexPnMtx = direct[0] / 3;
    const uint8_t* position = direct + w.positionOffset;
    float c[3] = {};
    for (uint32_t i = 0; i < p.components; ++i) {
      c[i] =
          GxStream::ConvertCompToFloat(ReadBe(position + i * p.componentBytes, p.componentBytes), p.type, p.frac);
    }
    QlnBBoxPosition(c, p.components);
  }
}

void BeginReissuedDraw() {
  HleGxState& s = g_hleGxState;
  EnsureEaselFrameActive();
  ApplyEaselVtxStateForRawBegin(s.curVtxFmt);
  ApplyAlphaCompareDefaultOnce();
  GXBegin(static_cast<GXPrimitive>(s.curPrimitive), static_cast<GXVtxFmt>(s.curVtxFmt),
          static_cast<uint16_t>(s.remainingVerts));
  s.begun = 1;
  g_easelFrameHadWork = true;
  PlanWholeVertices();
}

// Whether the re-issue stands at a vertex's start with the draw's plan made
// for the layout in force: the same state and format, the first attribute.
bool AtPlannedVertexStart() {
  const HleGxState& s = g_hleGxState;
  const WholeVertexLayout& w = g_whole;
  return w.usable && w.generation == s.vtxStateGeneration && w.format == s.curVtxFmt && s.curAttr == w.firstAttr &&
         s.compIndex == 0;
}

// One re-issue gathers at most this many bytes of whole vertices.
constexpr uint32_t kChunkBytes = 4096;

// How many of the draw's vertices one re-issue takes at most.
uint64_t WholeVerticesAtOnce() {
  return std::min<uint64_t>(g_hleGxState.remainingVerts, kChunkBytes / std::max(g_whole.directBytes, 1u));
}

// Whether an open draw stands where the pipe lets its whole vertices wait
// for the rest of it: begun, at a vertex's start on its plan.
bool WaitsForWholeVertices() {
  const HleGxState& s = g_hleGxState;
  return s.inPrimitive != 0 && s.begun != 0 && AtPlannedVertexStart() && g_whole.streamBytes != 0;
}

// Re-issues the whole vertices that are pending, from a vertex's start; the
// number done (0: the attribute calls take over).
uint32_t ReissueWholeVertices() {
  HleGxState& s = g_hleGxState;
  const WholeVertexLayout& w = g_whole;
  if (!AtPlannedVertexStart() || w.streamBytes == 0 || s.pending < w.streamBytes || !IndexedArraysSet()) return 0;
  const auto vertices = static_cast<uint32_t>(std::min<uint64_t>(WholeVerticesAtOnce(), s.pending / w.streamBytes));
  // Gathered straight into the renderer's buffer; vertices not committed
  // (those from a fault on) leave it as it was.
  uint8_t* chunk = EaselReserveVertices(vertices * w.directBytes, vertices);
  if (chunk == nullptr) return 0;
  const uint8_t* in = s.fifo.data() + s.readOffset;
  uint32_t done = vertices;
  if (!GatherChunk(in, vertices, chunk)) {
    ++g_chunksGatheredByVertex;
    done = 0;
    while (done < vertices && GatherVertex(in + uint64_t{done} * w.streamBytes, chunk + done * w.directBytes)) ++done;
  }
  if (done == 0 || !EaselCommitVertices(done)) return 0;
  NoteVertices(chunk, done);
  g_wholeVerticesTaken += done;
  s.readOffset += uint64_t{done} * w.streamBytes;
  s.pending -= uint64_t{done} * w.streamBytes;
  if (s.pending == 0) s.readOffset = 0;
  s.remainingVerts -= done;
  if (s.remainingVerts == 0) {
    s.ResetVertex();
    s.inPrimitive = 0;
    s.begun = 0;
    GXEnd();
  }
  return done;
}

// The next attribute of the vertex, or the end of the vertex (and of the
// primitive after its last vertex).
void Advance(uint32_t attr) {
  HleGxState& s = g_hleGxState;
  const uint32_t next = s.NextEnabledAttr(attr);
  if (next != kHleNoAttr) {
    s.curAttr = next;
    s.compIndex = 0;
    return;
  }
  s.ResetVertex();
  if (s.remainingVerts != 0) --s.remainingVerts;
  if (s.remainingVerts == 0) {
    s.inPrimitive = 0;
    s.begun = 0;
    GXEnd();
  }
}

// Takes n pending bytes, or null when fewer are pending.
const uint8_t* Take(uint32_t n) {
  HleGxState& s = g_hleGxState;
  if (s.pending < n) return nullptr;
  const uint8_t* p = s.fifo.data() + s.readOffset;
  s.readOffset += n;
  s.pending -= n;
  if (s.pending == 0) s.readOffset = 0;
  return p;
}

}  // namespace

bool TryGetRawDirectFifoVertexSize(uint32_t format, uint32_t& size) {
  const HleGxState& s = g_hleGxState;
  uint32_t total = 0;
  for (uint32_t a = 0; a < kHleAttrCount; ++a) {
    const uint32_t desc = s.vtxDesc[a];
    if (desc == kAttrNone) continue;
    if (IsIndexed(desc)) return false;
    if (desc == kAttrDirect) total += DirectAttributeSize(a, s.vtxAttr[format & 7][a]);
  }
  if (total == 0) return false;
  size = total;
  return true;
}

namespace {

// The last layout asked about and its answer: a game draws mostly with the
// layout it drew with last, and the tables' test costs far more than
// comparing the state it reads.
struct SizedLayoutMemo {
  bool valid = false;
  bool answer = false;
  LayoutBytes layout;
};
SizedLayoutMemo g_sizedLayoutMemo;

bool LayoutInTables(uint32_t format) {
  const HleGxState& s = g_hleGxState;
  std::array<GXAttrType, easel::gx::kAttrCount> desc{};
  std::array<easel::gx::VertexAttrFormat, easel::gx::kAttrCount> formats{};
  for (uint32_t a = 0; a <= 24; ++a) {
    desc[a] = static_cast<GXAttrType>(IsIndexed(s.vtxDesc[a]) ? kAttrDirect : s.vtxDesc[a]);
    if (a >= kAttrPos) {
      const VtxAttrFmt& fmt = s.vtxAttr[format & 7][a];
      formats[a] = {static_cast<GXCompCnt>(fmt.count), static_cast<GXCompType>(fmt.type), fmt.frac};
    }
  }
  return easel::gx::fifo::vertex_layout_in_tables(desc, formats);
}

}  // namespace

bool EaselCanSizeVertexLayout(uint32_t format) {
  SizedLayoutMemo& memo = g_sizedLayoutMemo;
  if (memo.valid && memo.layout.Equals(format)) return memo.answer;
  memo.answer = LayoutInTables(format);
  memo.layout.Take(format);
  memo.valid = true;
  return memo.answer;
}

bool TrySubmitRawDirectFifoDraw(const uint8_t* packet, uint32_t length, uint32_t primitive, uint32_t format,
                                uint16_t count) {
  if (length == 0 || packet == nullptr || count == 0) return false;
  EnsureEaselFrameActive();
  HleGxState& s = g_hleGxState;
  s.curVtxFmt = format;
  s.curPrimitive = primitive;
  s.remainingVerts = count;
  s.inPrimitive = 0;
  s.begun = 0;
  s.ResetVertex();
  ApplyEaselVtxStateForRawBegin(format);
  ApplyAlphaCompareDefaultOnce();
  const bool accepted = easel::gx::fifo::submit_raw_draw(primitive, format, packet + 3, count, length - 3);
  if (accepted) g_easelFrameHadWork = true;
  return accepted;
}

namespace {

// The renderer's form of the layout declared last (indexed attributes as
// direct) and the layout bytes it was made from: a game draws mostly with
// the layout it drew with last, and the same arrays handed over again let
// the renderer see at once that nothing changed.
struct EaselLayoutMemo {
  bool valid = false;
  LayoutBytes layout;
  GXAttrType desc[25] = {};
  EaselVtxAttrFmt formats[16] = {};
};
EaselLayoutMemo g_easelLayoutMemo;

const EaselLayoutMemo& EaselLayoutOf(uint32_t format) {
  const HleGxState& s = g_hleGxState;
  EaselLayoutMemo& m = g_easelLayoutMemo;
  if (m.valid && m.layout.Equals(format)) return m;
  for (uint32_t a = 0; a <= 24; ++a) m.desc[a] = static_cast<GXAttrType>(IsIndexed(s.vtxDesc[a]) ? kAttrDirect : s.vtxDesc[a]);
  for (uint32_t a = kAttrPos; a <= 24; ++a) {
    const VtxAttrFmt& fmt = s.vtxAttr[format & 7][a];
    EaselVtxAttrFmt& out = m.formats[a - kAttrPos];
    out.count = fmt.count;
    out.type = fmt.type;
    out.frac = fmt.frac;
  }
  m.layout.Take(format);
  m.valid = true;
  return m;
}

}  // namespace

void ApplyEaselVtxStateForRawBegin(uint32_t format) {
  const EaselLayoutMemo& layout = EaselLayoutOf(format);
  ForgetEaselBinormalsWithoutNormal();
  EaselSetVtxLayout(static_cast<GXVtxFmt>(format & 7), layout.desc, layout.formats);
}

void SubmitAttribute(uint32_t attr, const float comps[9], const VtxAttrFmt& fmt, const uint32_t* raw) {
  if (attr == kAttrPos) {
    SubmitPosition(comps, fmt, raw);
  } else if (attr == kAttrNrm) {
    const uint32_t calls = fmt.count == 1 || fmt.count == 2 ? 3 : 1;
    for (uint32_t i = 0; i < calls; ++i) SubmitNormal3(comps + 3 * i, fmt.type, raw != nullptr ? raw + 3 * i : nullptr);
  } else if (IsColor(attr)) {
    uint8_t rgba[4];
    for (uint32_t i = 0; i < 4; ++i) rgba[i] = static_cast<uint8_t>(static_cast<int32_t>(comps[i]));
    SubmitColor(rgba, fmt.count);
  } else if (IsTexCoord(attr)) {
    SubmitTexCoord(comps, fmt, raw);
  }
}

void SubmitIndexedAttribute(uint32_t attr, uint32_t index) {
  if (attr < kAttrPos || attr > kAttrTex7) return;
  const HleGxState& s = g_hleGxState;
  const VtxAttrFmt& fmt = s.vtxAttr[s.curVtxFmt & 7][attr];
  const HleGxArray& array = s.arrays[attr];
  if (array.base == 0 || array.stride == 0) {
    if (IsColor(attr)) {
      const uint8_t black[4] = {0, 0, 0, 255};
      SubmitColor(black, fmt.count);
    } else {
      const float zeros[9] = {};
      SubmitAttribute(attr, zeros, fmt, nullptr);
    }
    return;
  }
  // Filled by ReadComponents as far as the attribute's components go,
  // which is all SubmitAttribute reads.
  float comps[9];
  uint32_t raw[9];
  const uint32_t address = array.base + index * array.stride;
  if (IsColor(attr)) {
    uint8_t bytes[4] = {};
    const uint32_t size = GxStream::ColorSize(fmt.type, fmt.count);
    for (uint32_t i = 0; i < size; ++i) bytes[i] = Memory::Read8(address + i);
    uint8_t rgba[4];
    GxStream::DecodeColor(bytes, fmt.type, fmt.count, rgba);
    SubmitColor(rgba, fmt.count);
    return;
  }
  ReadComponents(address, fmt, ComponentCount(attr, fmt), comps, raw);
  SubmitAttribute(attr, comps, fmt, raw);
}

namespace GxStreamTesting {
void SetWholeVertices(bool enabled) { g_wholeVertices = enabled; }
uint64_t WholeVerticesTaken() { return g_wholeVerticesTaken; }
uint64_t ChunksGatheredByVertex() { return g_chunksGatheredByVertex; }
}  // namespace GxStreamTesting

namespace GxStream {

uint32_t CompSize(uint32_t type) {
  switch (type) {
    case 2: case 3: return 2;
    case 4: return 4;
    default: return 1;
  }
}

uint32_t ColorSize(uint32_t type, uint32_t count) {
  switch (type) {
    case 0: return 2;
    case 1: return 3;
    case 2: return 4;
    case 3: return 2;
    case 4: return 3;
    case 5: return 4;
    default: return count == 1 ? 4 : 3;
  }
}

void DecodeColor(const uint8_t* b, uint32_t type, uint32_t count, uint8_t rgba[4]) {
  auto scale = [](uint32_t v, uint32_t max) { return static_cast<uint8_t>(v * 255 / max); };
  switch (type) {
    case 0: {
      const uint32_t v = ReadBe(b, 2);
      rgba[0] = scale(v >> 11, 31);
      rgba[1] = scale((v >> 5) & 63, 63);
      rgba[2] = scale(v & 31, 31);
      rgba[3] = 255;
      return;
    }
    case 1: case 2:
      rgba[0] = b[0], rgba[1] = b[1], rgba[2] = b[2], rgba[3] = 255;
      return;
    case 3:
      rgba[0] = static_cast<uint8_t>((b[0] >> 4) * 17);
      rgba[1] = static_cast<uint8_t>((b[0] & 15) * 17);
      rgba[2] = static_cast<uint8_t>((b[1] >> 4) * 17);
      rgba[3] = static_cast<uint8_t>((b[1] & 15) * 17);
      return;
    case 4: {
      const uint32_t v = ReadBe(b, 3);
      for (uint32_t i = 0; i < 4; ++i) rgba[i] = scale((v >> (18 - 6 * i)) & 63, 63);
      return;
    }
    case 5:
      std::memcpy(rgba, b, 4);
      return;
    default:
      rgba[0] = b[0], rgba[1] = b[1], rgba[2] = b[2];
      rgba[3] = count == 1 ? b[3] : 255;
      return;
  }
}

namespace {
// 2^-frac for the fraction widths a format can hold (five bits); the
// powers of two are exact, so this is ldexp's value without its call.
constexpr std::array<float, 32> kFracScales = [] {
  std::array<float, 32> scales{};
  for (uint32_t frac = 0; frac < scales.size(); ++frac) scales[frac] = 1.0f / static_cast<float>(1u << frac);
  return scales;
}();
}  // namespace

float ConvertCompToFloat(uint32_t raw, uint32_t type, uint32_t frac) {
  if (type == 4) return std::bit_cast<float>(raw);
  const float scale = frac < kFracScales.size() ? kFracScales[frac] : std::ldexp(1.0f, -static_cast<int>(frac));
  switch (type) {
    case 0: return static_cast<float>(raw & 0xFF) * scale;
    case 1: return static_cast<float>(static_cast<int8_t>(raw)) * scale;
    case 2: return static_cast<float>(raw & 0xFFFF) * scale;
    case 3: return static_cast<float>(static_cast<int16_t>(raw)) * scale;
    default: return static_cast<float>(raw & 0xFF) * scale;
  }
}

float ReadArrayComp(uint32_t address, uint32_t type, uint32_t frac) {
  return ConvertCompToFloat(ReadGuestBe(address, CompSize(type)), type, frac);
}

void SubmitIndexedNormalNBT3(const uint32_t indices[3], const VtxAttrFmt& fmt) {
  const HleGxArray& array = g_hleGxState.arrays[kAttrNrm];
  if (array.base == 0 || array.stride == 0) return SubmitIndexedAttribute(kAttrNrm, indices[0]);
  float comps[9] = {};
  uint32_t raw[9] = {};
  for (uint32_t i = 0; i < 3; ++i) ReadComponents(array.base + indices[i] * array.stride, fmt, 3, comps + 3 * i, raw + 3 * i);
  SubmitAttribute(kAttrNrm, comps, fmt, raw);
}

bool ApplyIndexedXfArrayForPacket(uint8_t opcode, uint32_t word) {
  if (opcode < 0x20 || opcode > 0x3F) return false;
  const uint32_t attr = kAttrPosMtxArray + (opcode - 0x20) / 8;
  const HleGxArray& array = g_hleGxState.arrays[attr];
  if (array.base == 0 || array.stride == 0 || array.stride > 255) return false;
  const uint64_t bytes = uint64_t{array.stride} * (word >> 16) + 4 * (((word >> 12) & 0xF) + 1);
  if (!Memory::Contains(array.base, bytes)) return false;
  const uint8_t* host = nullptr;
  try {
    host = Memory::GetPointer(array.base, bytes);
  } catch (const Memory::AccessViolation& violation) {
    Memory::LogMemoryError("gx", "GX guest pointer", violation);
    return false;
  }
  SetEaselArray(attr, host, static_cast<uint32_t>(bytes), array.stride);
  return true;
}

// The walk over the attributes from the current step. At a vertex's start
// on the draw's plan the pipe takes the plan's answer instead
// (BytesBeforeNextReissue): the walk costs more than gathering the vertex.
uint64_t VertexBytesStillNeeded() {
  const HleGxState& s = g_hleGxState;
  if (s.inPrimitive == 0 || s.curAttr == kHleNoAttr) return 0;
  uint64_t need = 0;
  for (uint32_t a = s.curAttr; a != kHleNoAttr; a = s.NextEnabledAttr(a)) {
    const uint32_t desc = s.vtxDesc[a];
    const VtxAttrFmt& fmt = s.vtxAttr[s.curVtxFmt & 7][a];
    if (a <= 8) {
      need += 1;
    } else if (desc == kAttrDirect && a > kAttrTex7) {
      // No bytes in a vertex (ReissuePendingVertices).
    } else if (desc == kAttrDirect && IsColor(a)) {
      need += ColorSize(fmt.type, fmt.count);
    } else if (desc == kAttrDirect) {
      const uint32_t comps = HleGxState::GetExpectedCompCount(a, fmt);
      const uint32_t taken = a == s.curAttr ? std::min<uint32_t>(static_cast<uint32_t>(s.compIndex), comps) : 0;
      need += uint64_t{comps - taken} * CompSize(fmt.type);
    } else if (IsIndexed(desc)) {
      need += (desc == kAttrIndex8 ? 1u : 2u) * (a == kAttrNrm && fmt.count == 2 ? 3u : 1u);
    } else {
      // An attribute without a descriptor moves the step on without bytes;
      // it then waits for the next store.
      return 0;
    }
  }
  return need;
}

uint64_t BytesBeforeNextReissue() {
  if (WaitsForWholeVertices()) return g_whole.streamBytes * std::max<uint64_t>(WholeVerticesAtOnce(), 1);
  return VertexBytesStillNeeded();
}

void ReissuePendingVertices() {
  HleGxState& s = g_hleGxState;
  if (s.inPrimitive == 0) return;
  if (s.begun == 0) BeginReissuedDraw();
  while (s.inPrimitive != 0) {
    if (ReissueWholeVertices() != 0) continue;
    const uint32_t a = s.curAttr;
    if (a == kHleNoAttr) {
      s.readOffset = 0;
      s.pending = 0;
      return;
    }
    const uint32_t desc = s.vtxDesc[a];
    const VtxAttrFmt fmt = s.vtxAttr[s.curVtxFmt & 7][a];
    if (a <= 8) {
      const uint8_t* p = Take(1);
      if (p == nullptr) return;
      if (a == 0) g_vertexPnMtx = p[0] / 3;
      GXMatrixIndex1u8(static_cast<GXAttr>(a), p[0]);
      Advance(a);
    } else if (desc == kAttrDirect && a > kAttrTex7) {
      // The matrix and light arrays have no field in a vertex: only the
      // SDK's shadow can hold them direct, and a vertex carries no bytes
      // for them, as a list's vertices carry none.
      Advance(a);
    } else if (desc == kAttrDirect && IsColor(a)) {
      const uint8_t* p = Take(ColorSize(fmt.type, fmt.count));
      if (p == nullptr) return;
      uint8_t rgba[4];
      DecodeColor(p, fmt.type, fmt.count, rgba);
      SubmitColor(rgba, fmt.count);
      Advance(a);
    } else if (desc == kAttrDirect) {
      const uint32_t size = CompSize(fmt.type);
      const uint8_t* p = Take(size);
      if (p == nullptr) return;
      if (s.compIndex < 9) {
        s.rawComps[s.compIndex] = ReadBe(p, size);
        s.comps[s.compIndex] = ConvertCompToFloat(s.rawComps[s.compIndex], fmt.type, fmt.frac);
      }
      ++s.compIndex;
      if (static_cast<uint32_t>(s.compIndex) >= HleGxState::GetExpectedCompCount(a, fmt)) {
        SubmitAttribute(a, s.comps, fmt, s.rawComps);
        Advance(a);
      }
    } else if (IsIndexed(desc)) {
      const uint32_t width = desc == kAttrIndex8 ? 1 : 2;
      const uint32_t n = a == kAttrNrm && fmt.count == 2 ? 3 : 1;
      const uint8_t* p = Take(width * n);
      if (p == nullptr) return;
      uint32_t indices[3] = {};
      for (uint32_t i = 0; i < n; ++i) indices[i] = ReadBe(p + width * i, width);
      if (n == 3) {
        SubmitIndexedNormalNBT3(indices, fmt);
      } else {
        SubmitIndexedAttribute(a, indices[0]);
      }
      Advance(a);
    } else {
      s.curAttr = s.NextEnabledAttr(a);
      s.compIndex = 0;
      return;
    }
  }
}

}  // namespace GxStream

namespace {

// A primitive cut off before its count of vertices came (ended, or followed
// by the next) has the whole vertices still waiting for the rest of the
// draw re-issued, as they were when each went as it came: by either road
// (the attribute calls take a vertex the gather refuses), leaving a vertex
// still short of bytes. Only the plan's road waits, so nothing waits
// anywhere else.
void ReissueWaitingVertices() {
  // The waiting vertices' last bytes may still be in the core's store window.
  SettlePipeStores();
  if (!WaitsForWholeVertices()) return;
  HleGxState& s = g_hleGxState;
  const uint64_t whole = s.pending - s.pending % g_whole.streamBytes;
  if (whole == 0) return;
  // The re-issue sees the whole vertices' bytes alone; the short vertex's
  // are put back after them, also when a fault leaves the re-issue.
  struct ShortVertexAside {
    HleGxState& s;
    uint64_t start;
    uint64_t whole;
    uint64_t rest;
    ~ShortVertexAside() {
      const uint64_t taken = whole - s.pending;
      s.pending += rest;
      s.readOffset = s.pending == 0 ? 0 : start + taken;
    }
  } aside{s, s.readOffset, whole, s.pending - whole};
  s.pending = whole;
  GxStream::ReissuePendingVertices();
}

}  // namespace

void GX__Begin(uint32_t primitive, uint32_t format, uint16_t count) {
  ReissueWaitingVertices();
  QlnDumpBegin(primitive, format, count);
  if (g_dlRecordState.active) {
    WriteDisplayListData((primitive & 0xF8) | (format & 7), 1);
    WriteDisplayListData(count, 2);
    return;
  }
  GxBeginPumpWork();
  // The renderer is keyed by the layout only when the GX has it, as for
  // the pipe's draws.
  if (!EaselCanSizeVertexLayout(format)) {
    DropDrawWithLayoutOutsideTables(static_cast<uint8_t>((primitive & 0xF8) | (format & 7)), count);
    g_hleGxState.inPrimitive = 0;
    g_hleGxState.begun = 0;
    return;
  }
  HleGxState& s = g_hleGxState;
  for (uint32_t a = 0; a <= 24; ++a) {
    const uint32_t desc = IsIndexed(s.vtxDesc[a]) ? kAttrDirect : s.vtxDesc[a];
    GXSetVtxDesc(static_cast<GXAttr>(a), static_cast<GXAttrType>(desc));
  }
  ForgetEaselBinormalsWithoutNormal();
  for (uint32_t a = kAttrPos; a <= kAttrTex7; ++a) {
    const VtxAttrFmt& fmt = s.vtxAttr[format & 7][a];
    GXSetVtxAttrFmt(static_cast<GXVtxFmt>(format & 7), static_cast<GXAttr>(a), static_cast<GXCompCnt>(fmt.count),
                    static_cast<GXCompType>(fmt.type), fmt.frac);
  }
  DropPendingPipeBytes();
  s.curVtxFmt = format & 7;
  s.curPrimitive = primitive;
  s.remainingVerts = count;
  s.inPrimitive = 1;
  s.begun = 0;
  s.ResetVertex();
}

void GX__End() {
  ReissueWaitingVertices();
  EndPipePrimitive();
  GXEnd();
}

void GX__DrawSphere(uint8_t numMajor, uint8_t numMinor) {
  constexpr uint32_t kFormat = 3;
  HleGxState& s = g_hleGxState;
  const bool textured = s.vtxDesc[kAttrTex0] != kAttrNone;
  // Its own descriptor, whole: an attribute the renderer held on from
  // before would be read from vertices that do not carry it.
  GXClearVtxDesc();
  GXSetVtxDesc(GX_VA_POS, GX_DIRECT);
  GXSetVtxDesc(GX_VA_NRM, GX_DIRECT);
  if (textured) GXSetVtxDesc(GX_VA_TEX0, GX_DIRECT);
  GXSetVtxAttrFmt(static_cast<GXVtxFmt>(kFormat), GX_VA_POS, GX_POS_XYZ, GX_F32, 0);
  GXSetVtxAttrFmt(static_cast<GXVtxFmt>(kFormat), GX_VA_NRM, GX_NRM_XYZ, GX_F32, 0);
  if (textured) GXSetVtxAttrFmt(static_cast<GXVtxFmt>(kFormat), GX_VA_TEX0, GX_TEX_ST, GX_F32, 0);
  s.MarkVertexStateChanged();
  const uint32_t major = numMajor < 2 ? 2 : numMajor;
  const uint32_t minor = numMinor < 3 ? 3 : numMinor;
  const float pi = std::numbers::pi_v<float>;
  for (uint32_t i = 0; i < major; ++i) {
    const float a0 = pi * (static_cast<float>(i) / static_cast<float>(major) - 0.5f);
    const float a1 = pi * (static_cast<float>(i + 1) / static_cast<float>(major) - 0.5f);
    GXBegin(GX_TRIANGLESTRIP, static_cast<GXVtxFmt>(kFormat), static_cast<uint16_t>(2 * (minor + 1)));
    for (uint32_t j = 0; j <= minor; ++j) {
      const float b = 2.0f * pi * static_cast<float>(j) / static_cast<float>(minor);
      for (const float a : {a1, a0}) {
        const float x = std::cos(a) * std::cos(b);
        const float y = std::cos(a) * std::sin(b);
        const float z = std::sin(a);
        GXPosition3f32(x, y, z);
        GXNormal3f32(x, y, z);
        if (textured) GXTexCoord2f32(static_cast<float>(j) / static_cast<float>(minor), a == a1 ? static_cast<float>(i + 1) / static_cast<float>(major) : static_cast<float>(i) / static_cast<float>(major));
      }
    }
    GXEnd();
  }
  // The sphere's layout was the renderer's alone: the shadow's goes back,
  // as a list's set-up takes the renderer to hold it.
  ApplyEaselVtxStateForRawBegin(kFormat);
}
