/*
 * Decodes one draw packet from the FIFO bytes: it reads the header, works out where the vertices
 * end, runs the switched-on diagnostics, and then either appends the draw to the last recorded one
 * or records a new draw command. decode_draw() drives the helpers above it, which read the vertex
 * layout, arrays and viewport from g_gxState. Draws that are too small or switched off are
 * consumed without being recorded. The order near the end matters: the merge decision comes first,
 * then admission to the staging batch, then the vertex push, so a draw that does not fit is
 * refused before its vertices are staged.
 */
#include "easel/gx/fifo/draw.h"

#include "easel/gfx/render_pass.h"
#include "easel/gfx/staging.h"
#include "easel/gx/fifo/command_processor.h"
#include "easel/gx/fifo/dump.h"
#include "easel/gx/fifo/format.h"
#include "easel/gx/fifo/marks.h"
#include "easel/gx/fifo/raw_draw.h"
#include "easel/gx/fifo/record.h"
#include "easel/gx/fifo/stats.h"
#include "easel/gx/fifo/xf.h"
#include "easel/gx/gx.h"
#include "easel/gx/gx_state.h"
#include "easel/gx/services.h"

#include <fmt/format.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace easel::gx::fifo {
namespace {

// Indices are 16 bits wide, so a merged draw can address vertices 0 to 65,535. A total of exactly
// 65,536 vertices is still allowed.
constexpr uint32_t kMaxMergedVertices = 65536;

// How often each diagnostic has printed. The number beside a field is the limit tested before
// printing; once it is reached, that message stays silent until reset_draw_log_counters() puts the
// counts back to zero.
struct LogCounters {
  uint32_t outlierBytes = 0;  // 6
  uint32_t outliers = 0;      // 400
  uint32_t indexChecks = 0;   // 60
  uint32_t lines = 0;         // 50
};
LogCounters g_logCounters;

bool is_indexed(GXAttrType type) { return type == GX_INDEX8 || type == GX_INDEX16; }

// Only for types that pass is_indexed(): everything except GX_INDEX8 is read as two bytes. An
// 8-bit index has no byte order, so bigEndian matters only for the 16-bit form.
uint32_t index_at(const uint8_t* p, GXAttrType type, bool bigEndian) {
  return type == GX_INDEX8 ? p[0] : read_u16(p, bigEndian);
}

// Array and list addresses are compared as integers because the two may belong to different
// objects, for which C++ gives pointer comparison no specified order.
uintptr_t address_of(const void* p) { return reinterpret_cast<uintptr_t>(p); }

// A display list replayed from guest memory may claim more vertices than it
// holds: an array embedded after the vertices, or indices that jump far
// beyond those of the first vertices near the end of the list, mark where
// the vertex data really ends. The draw keeps the whole primitives before
// that point; the rest of the packet is consumed undrawn (tail bytes).
[[gnu::noinline]] void correct_replayed_draw(GXPrimitive primitive, uint32_t format, const uint8_t* data,
                                             uint32_t size, uint32_t dataOffset, uint32_t vertexSize, bool bigEndian,
                                             uint32_t& count, uint64_t& vertexBytes, uint64_t& tail) {
  const GXState& s = g_gxState;
  const uintptr_t begin = address_of(data + dataOffset);
  const uintptr_t end = begin + vertexBytes;
  // The limit starts at the claimed end and only moves down. If both searches leave it there, the
  // packet is taken as it stands.
  uintptr_t limit = end;
  // Only arrays that an indexed attribute uses can cut the draw. The address must lie strictly
  // inside the vertex bytes, and the nearest one wins because each hit lowers the limit for the
  // next test.
  for (uint32_t attr = GX_VA_POS; attr <= GX_VA_TEX7; ++attr) {
    const uintptr_t array = address_of(s.arrays[attr].data);
    if (is_indexed(s.vtxDesc[attr]) && array > begin && array < limit) {
      limit = array;
    }
  }
  const GXAttrType positionType = s.vtxDesc[GX_VA_POS];
  // The index test runs only when the vertex data reaches into the last 32 bytes of the range. A
  // range shorter than 32 bytes counts as tail from its start.
  const uint64_t tailStart = size >= 32 ? size - 32 : 0;
  if (is_indexed(positionType) && count > 8 && limit - address_of(data) > tailStart) {
    // k is the first vertex that starts at or after the tail, rounded up. With size 200,
    // dataOffset 3 and 6-byte vertices, tailStart is 168 and k is (165 + 5) / 6 = 28, whose vertex
    // starts at byte 171; vertex 27 starts at 165, before the tail. The caller ensures that
    // vertexSize is not zero.
    const uint64_t k = tailStart > dataOffset ? (tailStart - dataOffset + vertexSize - 1) / vertexSize : 0;
    if (k != 0) {
      const uint32_t prefix = matrix_index_prefix_size(format);
      const uint8_t* first = data + dataOffset;
      uint32_t largest = 0;
      // The vertices before the tail set the scale of plausible indices. Bounding the loop by
      // count keeps the reads inside the packet when k lies beyond its last vertex.
      for (uint64_t i = 0; i < std::min<uint64_t>(k, count); ++i) {
        largest = std::max(largest, index_at(first + i * vertexSize + prefix, positionType, bigEndian));
      }
      const uint64_t whole = (limit - begin) / vertexSize;
      // Fewer than four vertices before the tail are too small a sample to judge by, and at least
      // one whole vertex must remain to be tested below the limit.
      if (k >= 4 && k < whole) {
        for (uint64_t i = k; i < whole; ++i) {
          // The margin tolerates ordinary growth of the indices: if the largest one before the
          // tail is 10, the data is cut at the first index above 2 * 10 + 16 = 36.
          if (index_at(first + i * vertexSize + prefix, positionType, bigEndian) > 2 * uint64_t{largest} + 16) {
            limit = begin + i * vertexSize;
            break;
          }
        }
      }
    }
  }
  if (limit == end) {
    return;
  }
  // Rounds down to whole primitives, so 10 vertices of quads become 8. Strips, fans and points
  // stay as they are, since they have no fixed group size to complete.
  uint64_t kept = (limit - begin) / vertexSize;
  switch (primitive) {
    case GX_QUADS:
      kept -= kept % 4;
      break;
    case GX_TRIANGLES:
      kept -= kept % 3;
      break;
    case GX_LINES:
      kept -= kept % 2;
      break;
    default:
      break;
  }
  // The dropped vertices move from vertexBytes to tail, so the two still add up to the claimed
  // size. With 12 vertices of 6 bytes cut to 8, vertexBytes becomes 48 and tail 24, together the
  // original 72. tail has to be computed before count is overwritten.
  tail = (count - kept) * vertexSize;
  count = static_cast<uint32_t>(kept);
  vertexBytes = kept * vertexSize;
}

std::string hex_bytes(const uint8_t* p, size_t n) {
  std::string text;
  for (size_t i = 0; i < n; ++i) {
    text += fmt::format("{:02x}", p[i]);
  }
  return text;
}

// Logs up to 32 bytes on either side of the vertices. The bytes before include the draw's own
// header, and in a corrected replayed draw the bytes after begin with the dropped tail.
[[gnu::noinline]] void trace_vertex_index_draw(uint8_t opcode, uint32_t count, uint32_t vertexSize,
                                               const uint8_t* data, uint32_t dataOffset, uint32_t size,
                                               uint64_t vertexBytes) {
  const uint64_t after = size - dataOffset - vertexBytes;
  const size_t before = std::min<size_t>(dataOffset, 32);
  Log.warn("[gloamdl] cmd {:#x} count {} vsz {} pos {} size {} after {} | before {} | after {}", opcode, count,
           vertexSize, dataOffset, size, after, hex_bytes(data + dataOffset - before, before),
           hex_bytes(data + dataOffset + vertexBytes, std::min<uint64_t>(after, 32)));
}

// The array-index and outlier checks: reads nothing outside the draw's
// vertices and the position array's bytes.
[[gnu::noinline]] void check_indices(GXPrimitive primitive, uint32_t format, const uint8_t* data,
                                     uint32_t dataOffset, uint32_t size, uint32_t count, uint32_t vertexSize,
                                     uint64_t vertexBytes, bool bigEndian) {
  const GXState& s = g_gxState;
  const uint8_t* vertices = data + dataOffset;
  const GXAttrType positionType = s.vtxDesc[GX_VA_POS];
  const bool directMatrix = s.vtxDesc[GX_VA_PNMTXIDX] == GX_DIRECT;
  const ArrayState& array = s.arrays[GX_VA_POS];
  const VertexAttrFormat& f = s.vtxFmts[format][GX_VA_POS];
  const uint32_t prefix = matrix_index_prefix_size(format);
  constexpr uint32_t kComponentSize[] = {1, 1, 2, 2, 4};
  // Keeps compType inside the size table. When it is false no position is collected, so the vertex
  // loop only counts bad matrix indices and the outlier search is skipped.
  const bool readable = f.compType <= GX_F32 && f.compCount <= GX_POS_XYZ && positionType != GX_NONE;
  // A two-component position leaves z at zero. The element size follows from both values: three
  // 16-bit components take 6 bytes.
  const uint32_t components = f.compCount == GX_POS_XYZ ? 3 : 2;
  const uint32_t elementBytes = readable ? components * kComponentSize[f.compType] : 0;

  uint32_t outOfRange = 0;
  uint32_t badMatrix = 0;
  uint32_t largest = 0;
  // Three parallel lists. Vertices whose array element cannot be read are left out, so an entry's
  // place here need not be its vertex number, which is therefore kept beside it.
  std::vector<std::array<float, 3>> positions;
  std::vector<uint32_t> positionVertex;
  std::vector<uint32_t> positionIndex;
  for (uint32_t i = 0; i < count; ++i) {
    const uint8_t* vertex = vertices + uint64_t{i} * vertexSize;
    // A direct matrix index is the first byte of the vertex. It is counted before the position is
    // looked at, so it is checked even where the position cannot be read.
    if (directMatrix && vertex[0] >= 30) {
      ++badMatrix;
    }
    if (!readable) {
      continue;
    }
    const uint8_t* p = vertex + prefix;
    bool order = bigEndian;
    uint32_t index = 0;
    if (is_indexed(positionType)) {
      index = index_at(p, positionType, bigEndian);
      largest = std::max(largest, index);
      // Read only when every byte of the element lies inside the array.
      const uint64_t offset = uint64_t{index} * array.stride;
      // The whole element must fit, not just its start. With 6-byte elements, stride 6 and an
      // array of 600 bytes, index 99 ends at byte 600 and is inside, while index 100 is not.
      const bool inside = array.data != nullptr && offset + elementBytes <= array.size;
      // A zero stride is not counted as out of range, but the vertex is still skipped below when
      // its element is not readable.
      if (array.stride != 0 && !inside) {
        ++outOfRange;
      }
      if (!inside) {
        continue;
      }
      p = static_cast<const uint8_t*>(array.data) + offset;
      order = true;  // the game's arrays are big-endian
    }
    std::array<float, 3> v{};
    for (uint32_t c = 0; c < components; ++c) {
      const uint8_t* q = p + c * kComponentSize[f.compType];
      // Integer components are fixed point with frac fractional bits: a raw 384 with frac 8 gives
      // 384 / 256 = 1.5. The float case ignores frac.
      const int frac = -static_cast<int>(f.frac & 31u);
      switch (f.compType) {
        case GX_U8:
          v[c] = std::ldexp(static_cast<float>(q[0]), frac);
          break;
        case GX_S8:
          v[c] = std::ldexp(static_cast<float>(static_cast<int8_t>(q[0])), frac);
          break;
        case GX_U16:
          v[c] = std::ldexp(static_cast<float>(read_u16(q, order)), frac);
          break;
        case GX_S16:
          v[c] = std::ldexp(static_cast<float>(static_cast<int16_t>(read_u16(q, order))), frac);
          break;
        default:
          v[c] = read_f32(q, order);
          break;
      }
    }
    positions.push_back(v);
    positionVertex.push_back(i);
    positionIndex.push_back(index);
  }

  // The outlier search measures each position's distance from the mean position and compares it
  // with the median distance. Fewer than 12 positions are not judged.
  if (positions.size() >= 12) {
    std::array<double, 3> centre{};
    for (const auto& p : positions) {
      for (size_t c = 0; c < 3; ++c) {
        centre[c] += static_cast<double>(p[c]);
      }
    }
    for (double& c : centre) {
      c /= static_cast<double>(positions.size());
    }
    std::vector<double> distances;
    distances.reserve(positions.size());
    for (const auto& p : positions) {
      distances.push_back(std::hypot(static_cast<double>(p[0]) - centre[0], static_cast<double>(p[1]) - centre[1],
                                     static_cast<double>(p[2]) - centre[2]));
    }
    // nth_element() reorders what it works on, so it gets a copy. distances must keep its order,
    // because its index also selects the position and vertex to print.
    std::vector<double> sorted = distances;
    std::nth_element(sorted.begin(), sorted.begin() + static_cast<std::ptrdiff_t>(sorted.size() / 2), sorted.end());
    const double median = sorted[sorted.size() / 2];
    // A median of zero would make the slightest offset an outlier, so such draws are skipped, as
    // are those with a median of 10,000 or more.
    if (median > 0.0 && median < 10000.0) {
      for (size_t k = 0; k < distances.size(); ++k) {
        // With a median of 50, a vertex more than 300 from the centre is reported. Written as a
        // negation, the test also passes over a distance that is not a number.
        if (!(distances[k] > 6.0 * median)) {
          continue;
        }
        const uint64_t end = uint64_t{dataOffset} + vertexBytes;
        if (g_logCounters.outlierBytes < 6) {
          ++g_logCounters.outlierBytes;
          std::string last;
          for (uint32_t i = count > 6 ? count - 6 : 0; i < count; ++i) {
            last += hex_bytes(vertices + uint64_t{i} * vertexSize, vertexSize) + " ";
          }
          const std::string after = hex_bytes(data + end, std::min<uint64_t>(size - end, 40));
          std::fprintf(stderr, "[outbytes] vsz=%u pos=%u size=%u left=%u pre=%u last6: %s | after: %s\n", vertexSize,
                       dataOffset, size, static_cast<uint32_t>(size - end), prefix, last.c_str(), after.c_str());
        }
        if (g_logCounters.outliers < 400) {
          ++g_logCounters.outliers;
          const auto& p = positions[k];
          std::fprintf(stderr,
                       "[outlier] prim=%d n=%u vtx=%zu idx=%u pos=(%g %g %g) med=%g d=%g pd=%d type=%d stride=%u "
                       "size=%u data=%p dl=%d pn=%d\n",
                       static_cast<int>(primitive), count, static_cast<size_t>(positionVertex[k]), positionIndex[k],
                       static_cast<double>(p[0]), static_cast<double>(p[1]), static_cast<double>(p[2]), median,
                       distances[k], static_cast<int>(positionType), static_cast<int>(f.compType),
                       static_cast<uint32_t>(array.stride), array.size, array.data, g_replayingDisplayList ? 1 : 0,
                       directMatrix && count != 0 ? static_cast<int>(vertices[0]) : -1);
        }
        // One outlier per draw is enough, so a broken draw does not use up the message limit by
        // itself.
        break;
      }
    }
  }

  // One line sums up the whole draw. Its maxidx includes the indices that were out of range, as
  // the largest is taken before the range test.
  if ((outOfRange != 0 || badMatrix != 0) && g_logCounters.indexChecks < 60) {
    ++g_logCounters.indexChecks;
    std::fprintf(stderr, "[idxchk] prim=%d n=%u oob=%u badpn=%u maxidx=%u stride=%u size=%u dl=%d\n",
                 static_cast<int>(primitive), count, outOfRange, badMatrix, largest,
                 static_cast<uint32_t>(array.stride), array.size, g_replayingDisplayList ? 1 : 0);
  }
}

// The plain statement of the rule, against which the table below is checked at compile time;
// decode_draw() itself uses the table. Quads share the default of three vertices.
constexpr bool degenerate(GXPrimitive primitive, uint32_t count) {
  switch (primitive) {
    case GX_LINES:
    case GX_LINESTRIP:
      return count < 2;
    case GX_POINTS:
      return count == 0;
    default:
      return count < 3;
  }
}

// What the decoder asks of a primitive, looked up by bits 3-5 of its draw
// opcode in one load: the fewest vertices it draws anything with (fewer is
// degenerate), whether it is a line primitive, and whether it is recorded
// as an instanced quad per line or point (never merged).
struct alignas(4) PrimitiveTraits {
  uint8_t fewest = 3;
  bool lines = false;
  bool expanded = false;
};
constexpr std::array<PrimitiveTraits, 8> kPrimitiveTraits = {{
    {3, false, false},  // quads
    {3, false, false},  // quads, second code
    {3, false, false},  // triangles
    {3, false, false},  // triangle strip
    {3, false, false},  // triangle fan
    {2, true, true},    // lines
    {2, true, true},    // line strip
    {1, false, true},   // points
}};
// The shift drops the three vertex-format bits: 0x98 and 0x9B both give entry 3, the triangle
// strip.
constexpr const PrimitiveTraits& primitive_traits(uint8_t opcode) { return kPrimitiveTraits[(opcode >> 3) & 7]; }

// The table says what the tests of the primitive say, for every draw opcode.
constexpr bool traits_agree() {
  // The range covers eight vertex formats for each of the eight table entries. Counts up to 7
  // suffice because no threshold is above 3, so both tests give the same answer for larger counts.
  for (uint32_t opcode = 0x80; opcode < 0xC0; ++opcode) {
    const GXPrimitive primitive = draw_primitive(static_cast<uint8_t>(opcode));
    const PrimitiveTraits& t = primitive_traits(static_cast<uint8_t>(opcode));
    for (uint32_t count = 0; count < 8; ++count) {
      if (degenerate(primitive, count) != (count < t.fewest)) {
        return false;
      }
    }
    const bool lines = primitive == GX_LINES || primitive == GX_LINESTRIP;
    if (t.lines != lines || t.expanded != (lines || primitive == GX_POINTS)) {
      return false;
    }
  }
  return true;
}
static_assert(traits_agree());

// A full-screen draw under a widened projection (a fade or an overlay) is
// recorded alone, with the projection's unwidened first row.
[[gnu::noinline]] bool covers_screen_widened(GXPrimitive primitive, uint32_t format, const uint8_t* vertices,
                                             uint32_t count, uint32_t vertexSize, bool bigEndian) {
  // The cheap shape test comes first, so the extent is computed only for draws that can form a
  // single rectangle: four vertices as a quad, strip or fan, or two separate triangles.
  const bool quadLike =
      (count == 4 && (primitive == GX_QUADS || primitive == GX_TRIANGLESTRIP || primitive == GX_TRIANGLEFAN)) ||
      (count == 6 && primitive == GX_TRIANGLES);
  if (!quadLike) {
    return false;
  }
  DrawExtent e{};
  // The draw must reach both horizontal edges, with 0.01 of tolerance. If no extent can be
  // determined, the draw counts as an ordinary one.
  if (!qln_draw_ndc_extent(format, vertices, count, vertexSize, bigEndian, e) || !(e[0] <= -0.99f && e[2] >= 0.99f)) {
    return false;
  }
  const bool untextured = g_gxState.tevStages[0].texMapId == 0xFF;
  const bool spansY = e[1] <= -0.99f && e[3] >= 0.99f;
  const bool reachesY = e[1] <= -0.99f || e[3] >= 0.99f;
  // A textured draw qualifies only as GX_QUADS spanning the full height. An untextured one may
  // have any of the shapes above and needs to reach only the top or the bottom edge.
  return (spansY || (reachesY && untextured)) && (primitive == GX_QUADS || untextured);
}

// At a widening factor of 1 there is nothing to undo, so the common case costs one comparison and
// no call.
bool covers_widened_screen(GXPrimitive primitive, uint32_t format, const uint8_t* vertices, uint32_t count,
                           uint32_t vertexSize, bool bigEndian) {
  return g_qlnProjWiden != 1.0f && covers_screen_widened(primitive, format, vertices, count, vertexSize, bigEndian);
}

[[gnu::noinline]] void log_line_draw(GXPrimitive primitive, uint32_t count) {
  ++g_logCounters.lines;
  std::fprintf(stderr, "[line] prim=%d n=%u width=%u\n", static_cast<int>(primitive), count,
               static_cast<uint32_t>(g_gxState.lineSizeReg & 0xFFu));
}

// Appends a draw to the last recorded one: its vertices follow the last
// draw's in the vertex stream, so its template indices are rebased by the
// last draw's vertex count.
void merge_into(DrawData& last, const IndexTemplate& indices, gfx::Range vertexRange, const uint8_t* vertices,
                uint32_t count, uint32_t vertexSize) {
  // Eight indices at a time as the 16-bit lanes of one vector, over the
  // template's zero-filled lanes (what lands past its indices in the scratch
  // is never staged). No lane carries into the next: a merge keeps the draw
  // within 65,536 vertices, so every template index (below count) plus the
  // base fits in 16 bits, and a lane wraps as a 16-bit sum would anyway.
  using Lanes = uint16_t __attribute__((vector_size(16)));
  // The loop copies 16 bytes per step, so it relies on the lane count being a multiple of eight.
  // The scratch buffer is only ever enlarged here and is reused by later merges.
  const size_t lanes = indices.lanes.size();
  if (handle_draw_idx_buf.size() < lanes) {
    handle_draw_idx_buf.resize(lanes);
  }
  // Must be taken before vertexCount grows below. After a draw of 4 vertices, template indices 0,
  // 1, 2 become 4, 5, 6. The cast loses nothing, since the merge limit leaves room for at least
  // one more vertex.
  const auto base = static_cast<uint16_t>(last.vertexCount);
  uint16_t* rebased = handle_draw_idx_buf.data();
  const uint16_t* from = indices.lanes.data();
  for (size_t i = 0; i < lanes; i += 8) {
    Lanes word;
    std::memcpy(&word, from + i, sizeof(word));
    word += base;
    std::memcpy(rebased + i, &word, sizeof(word));
  }
  const gfx::Range indexRange = g_gxServices.push_indices(reinterpret_cast<const uint8_t*>(rebased),
                                                          uint64_t{indices.indexCount} * sizeof(uint16_t));
  // Only the sizes grow, not the offsets. This holds because the new vertices and indices were
  // pushed directly behind those of the last draw.
  last.vertexRange.size += vertexRange.size;
  last.indexRange.size += indexRange.size;
  last.vertexCount += count;
  last.indexCount += indices.indexCount;
  ++gfx::g_mergedDrawCallCount;
  // The added vertices may use other position matrices, so their mask is passed on, but only if
  // the last draw was recorded for interpolation in the first place.
  if (s_lastDrawRecordedInterpolation) {
    g_gxServices.extend_interpolation_draw(pn_mtx_mask(vertices, count, vertexSize));
  }
}

// Records the draw as a new draw command.
[[gnu::noinline]] void record_new_draw(GXPrimitive primitive, uint32_t format, const uint8_t* vertices,
                                       uint32_t count, uint32_t vertexSize, gfx::Range vertexRange, bool forced) {
  // Matrix usage and geometry signature serve frame interpolation only. With it off they keep
  // their defaults and the vertices are not examined for them.
  const bool interpolate = gx::detail::g_frameInterpolationFps.load(std::memory_order_relaxed) != 0;
  MatrixUsage usage;
  uint64_t signature = 0;
  if (interpolate) {
    usage = pn_mtx_usage(vertices, count, vertexSize);
    signature = draw_geometry_signature(format, vertices, count, vertexSize);
  }
  // Declared outside the if so that the object lives until the function returns, and so covers the
  // recording call below.
  std::optional<UnwidenedProjection> unwidened;
  if (forced) {
    unwidened.emplace();
  }
  handle_draw_unmerged(primitive, format, count, vertexRange, usage.mask, usage.hash, signature, interpolate);
}

// Whether the viewport lies below the line that the merge switch's modes 2
// and 3 tell apart.
bool viewport_is_low() {
  // The XF registers hold raw words, so the floats are recovered bit by bit, without numeric
  // conversion. For example, origin 600 and scale 240 give 500, which is low; origin 400 with the
  // same scale gives 300, which is not.
  const GXState& s = g_gxState;
  const float yOrigin = std::bit_cast<float>(s.xfRegs[0x1E]);
  const float yScale = std::bit_cast<float>(s.xfRegs[0x1B]);
  return yOrigin - 340.0f + yScale > 455.0f;
}

// Mode 1 stops merging everywhere, mode 2 only for low viewports and mode 3 only for the others.
// Zero and unknown values leave merging on.
bool merging_switched_off() {
  const int32_t mode = switches().noMerge;
  if (mode == 0) {
    return false;
  }
  switch (mode) {
    case 1:
      return true;
    case 2:
      return viewport_is_low();
    case 3:
      return !viewport_is_low();
    default:
      return false;
  }
}

}  // namespace

// Returns the offset at which decoding goes on: the end of this draw, or size when the rest of the
// range cannot be decoded. Throws StagingBatchFull when the draw does not fit into the staging
// batch. pos must not exceed size, because the remaining length is an unsigned difference.
uint32_t decode_draw(const uint8_t* data, uint32_t size, uint32_t pos, bool bigEndian) {
  // The diagnostics, corrections and refusals are marked unlikely: the
  // compiler then keeps the common draw's values in registers.
  if (size - pos < kDrawHeaderSize) [[unlikely]] {
    return size;
  }
  GXState& s = g_gxState;
  const uint8_t opcode = data[pos];
  const GXPrimitive primitive = draw_primitive(opcode);
  const uint32_t format = opcode & kVertexFormatMask;
  uint32_t count = read_u16(data + pos + 1, bigEndian);
  const uint32_t dataOffset = pos + kDrawHeaderSize;
  // The stored size belongs to lastVtxFmt, so a run of draws in one format skips the calculation.
  // This relies on the pair being kept current when the vertex layout changes.
  uint32_t vertexSize = s.lastVtxSize;
  if (s.lastVtxFmt != format) [[unlikely]] {
    vertexSize = calculate_last_vtx_size(format);
    if (vertexSize == kVertexLayoutOutsideTables) [[unlikely]] {
      // Where the draw ends is unknown, so nothing after it can be read.
      report_draw_layout_outside_tables(opcode, false);
      return size;
    }
  }
  uint64_t vertexBytes = uint64_t{count} * vertexSize;
  // The header check ensures that dataOffset is at most size, so this subtraction cannot wrap.
  // Passing the test also means that the end offset fits in 32 bits.
  if (vertexBytes > size - dataOffset) [[unlikely]] {
    handle_draw_overrun(opcode, count, vertexSize, vertexBytes, data, dataOffset, size);
    return size;
  }
  const uint8_t* vertices = data + dataOffset;
  auto end = static_cast<uint32_t>(dataOffset + vertexBytes);
  // The correction divides by the vertex size, so a layout without data must not reach it.
  if (g_replayingDisplayList && vertexSize != 0) [[unlikely]] {
    uint64_t tail = 0;
    correct_replayed_draw(primitive, format, data, size, dataOffset, vertexSize, bigEndian, count, vertexBytes,
                          tail);
    // The tail is consumed with the draw. Going on at the cut instead would read the embedded data
    // as opcodes.
    end = static_cast<uint32_t>(dataOffset + vertexBytes + tail);
  }

  // Counted once the packet is known to be complete, but before the refusals below, so degenerate
  // and skipped line draws are included.
  ++g_qlnAudit[0];
  const Switches& sw = switches();
  if (sw.vtxIdx >= 0 && g_qlnDrawDump != 0 && g_qlnDrawIdx == static_cast<uint32_t>(sw.vtxIdx)) [[unlikely]] {
    trace_vertex_index_draw(opcode, count, vertexSize, data, dataOffset, size, vertexBytes);
  }
  qln_dump_draw("fifo", opcode, format, count, vertexSize, vertices, bigEndian);
  qln_bbox_accumulate(format, vertices, count, vertexSize, bigEndian);
  if (sw.idxCheck) [[unlikely]] {
    check_indices(primitive, format, data, dataOffset, size, count, vertexSize, vertexBytes, bigEndian);
  }

  // A draw without vertex data has nothing to draw from.
  const PrimitiveTraits& traits = primitive_traits(opcode);
  if (count < traits.fewest || vertexSize == 0) [[unlikely]] {
    return end;
  }
  const bool lines = traits.lines;
  // Returning end rather than size drops just this draw; the packets after it are still decoded.
  if (lines && sw.skipLines == 1) [[unlikely]] {
    return end;
  }
  if (lines && sw.skipLines == 2 && g_logCounters.lines < 50) [[unlikely]] {
    log_line_draw(primitive, count);
  }
  // Draws with z freeze off supply the depth reference that frozen draws use later. Updating it
  // before the merge decision lets merged draws count as well.
  if (!s.zFreeze) {
    update_zfreeze_reference_decoding(primitive, format, vertices, count, vertexSize, bigEndian);
  }

  const bool forced = covers_widened_screen(primitive, format, vertices, count, vertexSize, bigEndian) ||
                      skip_hor_plus_widen();
  // Marks the state so that this draw is resolved anew with its own projection instead of reusing
  // what the widened draw before it left.
  if (forced) [[unlikely]] {
    mark_changed();
  }

  DrawData* last = nullptr;
  if (!merging_switched_off() && !forced && !s.stateDirty && !traits.expanded) {
    last = g_gxServices.get_last_draw_command();
    // Only a plain, single-instance draw can be extended. With 65,000 vertices already in it, a
    // further 600 would make 65,600, above the limit, so a new draw is started.
    if (last != nullptr &&
        (last->expandedPrimitive || last->instanceCount != 1 || last->vertexCount + count > kMaxMergedVertices)) {
      last = nullptr;
    }
  }
  report_merge_suspects(last != nullptr);

  // Looked up once: admission sizes the indices a merge then appends.
  const IndexTemplate& indices = cached_index_template(primitive, static_cast<uint16_t>(count));
  // Both index and vertex space are settled before the first push. The exception therefore leaves
  // no part of the draw in the batch, and the same packet can be decoded again from its opcode.
  if (!admit_draw(indices, primitive, format, static_cast<uint32_t>(vertexBytes), last != nullptr)) [[unlikely]] {
    throw gfx::StagingBatchFull{};
  }
  const gfx::Range vertexRange = g_gxServices.push_verts(vertices, vertexBytes);

  if (last != nullptr) {
    merge_into(*last, indices, vertexRange, vertices, count, vertexSize);
  } else {
    record_new_draw(primitive, format, vertices, count, vertexSize, vertexRange, forced);
  }
  return end;
}

namespace test_seams {
void reset_draw_log_counters() { g_logCounters = LogCounters{}; }
}  // namespace test_seams

}  // namespace easel::gx::fifo
