/*
 * Takes a draw whose vertex bytes arrive beside the FIFO, checks it against the current GX state,
 * and passes it through the dump, the bounding box, the z-freeze plane and the staging test before
 * handing it to handle_draw_unmerged. Positions are read through a PositionLayout cached per
 * vertex format, which is worked out from the descriptors in g_gxState and shared by the extent,
 * bounding-box and single-vertex projections. Refused and cut-short draws are counted in
 * g_qlnAudit[1] however often they occur, while their log lines are rationed by g_logCounters.
 * Pending state must be flushed and the FIFO drained before the vertex size is worked out, and the
 * GPU mutex is taken only for staging and recording.
 */
#include "easel/gx/fifo/raw_draw.h"

#include "easel/frame_worker.h"
#include "easel/gfx/staging.h"
#include "easel/gx/fifo/buffer.h"
#include "easel/gx/fifo/command_processor.h"
#include "easel/gx/fifo/dump.h"
#include "easel/gx/fifo/format.h"
#include "easel/gx/fifo/record.h"
#include "easel/gx/fifo/vertex_position.h"
#include "easel/gx/fifo/xf.h"
#include "easel/gx/gx.h"
#include "easel/gx/gx_names.h"
#include "easel/gx/gx_state.h"
#include "easel/gx/services.h"
#include "easel/gx/shadow.h"

#include <fmt/format.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <mutex>
#include <string>

namespace easel::gx::fifo {

uint32_t g_qlnBBoxArmed = 0;

namespace {

// Applied to each kind of report separately, so a game that repeats one bad draw every frame
// neither floods the log nor uses up the allowance of the other kinds.
constexpr uint32_t kReportLimit = 64;
constexpr uint32_t kTraceLimit = 6000;
constexpr uint32_t kExtentVertices = 4096;

struct LogCounters {
  uint32_t mismatches = 0;
  uint32_t unknownDraws = 0;
  uint32_t truncated = 0;
  uint32_t outsideTables = 0;
  uint32_t matrixTraces = 0;
  uint32_t modelTraces = 0;
};
LogCounters g_logCounters;

// The argument is an XF address, not an index, and must not lie below kXfRegisterBase. The
// register holds raw bits, so they are reinterpreted as a float and not converted.
float xf_register(uint32_t reg) { return std::bit_cast<float>(g_gxState.xfRegs[reg - kXfRegisterBase]); }

// The draw dump's matrix and model traces of one draw's extent.
void trace_matrix(uint32_t format, const ModelPosition& first) {
  if (g_logCounters.matrixTraces >= kTraceLimit) {
    return;
  }
  ++g_logCounters.matrixTraces;
  const Mat3x4<float>& m = g_gxState.pnMtx[first.matrix].pos;
  const VertexAttrFormat& f = g_gxState.vtxFmts[format][GX_VA_POS];
  Log.warn("[qlnmtx] pn{} [{:.3f} {:.3f} {:.3f} {:.2f} | {:.3f} {:.3f} {:.3f} {:.2f} | {:.3f} {:.3f} {:.3f} {:.2f}] "
           "frac {} type {}",
           first.matrix, m.m[0].x, m.m[0].y, m.m[0].z, m.m[0].w, m.m[1].x, m.m[1].y, m.m[1].z, m.m[1].w, m.m[2].x,
           m.m[2].y, m.m[2].z, m.m[2].w, f.frac, static_cast<uint32_t>(f.compType));
}

void trace_model(const std::array<float, 3>& low, const std::array<float, 3>& high, float area) {
  if (g_logCounters.modelTraces >= kTraceLimit) {
    return;
  }
  ++g_logCounters.modelTraces;
  const GXState& s = g_gxState;
  const std::array<float, 6>& p = s.xfProjection;
  const std::array<float, 6>& vp = s.xfViewport;
  Log.warn("[qlnmodel] {:.1f} {:.1f} {:.1f} .. {:.1f} {:.1f} {:.1f} | tri0 area {:.5f} cull {} proj y {:.4f} P {:.5f} "
           "{:.3f} {:.5f} {:.3f} {:.6f} {:.4f} vp {:.1f} {:.1f} {:.1f} {:.1f} {:.1f} {:.1f}",
           low[0], low[1], low[2], high[0], high[1], high[2], area, s.cullMode, p[2], p[0], p[1], p[2], p[3], p[4],
           p[5], vp[0], vp[1], vp[2], vp[3], vp[4], vp[5]);
}

std::string attr_type_name(GXAttrType type) {
  switch (type) {
    case GX_NONE:
      return "GX_NONE";
    case GX_DIRECT:
      return "GX_DIRECT";
    case GX_INDEX8:
      return "GX_INDEX8";
    case GX_INDEX16:
      return "GX_INDEX16";
  }
  return fmt::format("GXAttrType({})", static_cast<uint32_t>(type));
}

// Gates the conversion in submit_raw_draw: a code accepted here goes on to draw_primitive, and one
// that is not listed is refused before the FIFO is drained.
bool known_primitive(uint32_t primitive) {
  switch (primitive) {
    case GX_QUADS:
    case 0x88:
    case GX_TRIANGLES:
    case GX_TRIANGLESTRIP:
    case GX_TRIANGLEFAN:
    case GX_LINES:
    case GX_LINESTRIP:
    case GX_POINTS:
      return true;
    default:
      return false;
  }
}

// Whether the draw is small enough and shaped like one screen-covering quad.
bool quad_like(GXPrimitive primitive, uint32_t count) {
  return (count == 4 && (primitive == GX_QUADS || primitive == GX_TRIANGLESTRIP || primitive == GX_TRIANGLEFAN)) ||
         (count == 6 && primitive == GX_TRIANGLES);
}

// A raw draw that covers the screen width (and the height, or one edge of
// it while untextured) is an overlay: it must not be widened.
bool covers_screen(GXPrimitive primitive, uint32_t format, const uint8_t* data, uint32_t count,
                   uint32_t vertexSize) {
  // A factor of 1 leaves x unchanged, so there is no widening to hold back. Testing it and the
  // vertex count first spares ordinary draws the projection of their vertices.
  if (g_qlnProjWiden == 1.0f || !quad_like(primitive, count)) {
    return false;
  }
  DrawExtent e{};
  // The extent's x is unwidened, and 0.99 allows for quads that stop just short of the edge:
  // -0.995 to 0.995 passes, -0.98 to 1 does not.
  if (!qln_draw_ndc_extent(format, data, count, vertexSize, true, e) || !(e[0] <= -0.99f && e[2] >= 0.99f)) {
    return false;
  }
  const GXState& s = g_gxState;
  if (s.tevStages[0].texMapId == 0xFF) {
    return e[1] <= -0.99f || e[3] >= 0.99f;
  }
  // A textured quad has stricter terms than an untextured one: it must reach both the top and the
  // bottom, and be blended with mode 1 and source factor 4.
  return e[1] <= -0.99f && e[3] >= 0.99f && s.blendMode == 1 && s.blendFacSrc == 4;
}

// Sets the overlay flag for its lifetime.
class OverlayFlag {
 public:
  // skip_widening_of_draw reads the flag while the draw is being recorded, so the object must
  // outlive the call to handle_draw_unmerged.
  explicit OverlayFlag(bool overlay) { g_rawFullscreenOverlay = overlay; }
  // Runs on exceptions too, so a failed draw cannot leave later ones unwidened. It clears the flag
  // instead of restoring it, so these objects must not be nested.
  ~OverlayFlag() { g_rawFullscreenOverlay = false; }
  OverlayFlag(const OverlayFlag&) = delete;
  OverlayFlag& operator=(const OverlayFlag&) = delete;
};

}  // namespace

namespace detail {

std::array<CachedLayout, GX_MAX_VTXFMT> g_layouts;
uint8_t g_layoutsCompared = 0;

namespace {

// Fills out from the position descriptor and format; false means that no position can be read, and
// out is then left as it was.
bool work_out_position_layout(uint32_t format, PositionLayout& out) {
  const GXState& s = g_gxState;
  const GXAttrType type = s.vtxDesc[GX_VA_POS];
  if (type == GX_NONE) {
    return false;
  }
  const VertexAttrFormat& f = s.vtxFmts[format][GX_VA_POS];
  // Must precede the table lookup below: compType indexes kComponentSize, whose five entries end
  // at GX_F32.
  if (f.compType > GX_F32 || f.compCount > GX_POS_XYZ) {
    return false;
  }
  constexpr uint8_t kComponentSize[] = {1, 1, 2, 2, 4};
  out.source = type == GX_DIRECT   ? PositionLayout::kInVertex
               : type == GX_INDEX8 ? PositionLayout::kIndex8
                                   : PositionLayout::kIndex16;
  out.compType = static_cast<uint8_t>(f.compType);
  // frac is the number of fraction bits: 8 gives a scale of 1/256, so a raw 384 reads as 1.5. The
  // mask keeps the exponent within 0 to 31.
  out.scale = std::ldexp(1.0f, -static_cast<int>(f.frac & 31u));
  out.components = f.compCount == GX_POS_XYZ ? 3 : 2;
  out.componentSize = kComponentSize[f.compType];
  out.elementBytes = static_cast<uint8_t>(out.components * out.componentSize);
  out.prefix = static_cast<uint8_t>(matrix_index_prefix_size(format));
  out.directMatrix = s.vtxDesc[GX_VA_PNMTXIDX] == GX_DIRECT;
  // Packs type and component count into one number from 0 to 9: GX_S16 (3) with three components
  // gives 7, with two gives 6.
  out.shape = static_cast<uint8_t>(out.compType * 2 + (out.components == 3 ? 1 : 0));
  return true;
}

}  // namespace

// Copies the state fields the layout was derived from next to the result, so that the two can be
// compared later. An unreadable format is stored too: valid means worked out, usable means
// readable. The returned pointer leads into g_layouts, and the next refresh of the same format
// overwrites what it points at.
const PositionLayout* refresh_position_layout(uint32_t format) {
  const GXState& s = g_gxState;
  const VertexAttrFormat& f = s.vtxFmts[format][GX_VA_POS];
  CachedLayout& cached = g_layouts[format];
  std::copy_n(s.vtxDesc.begin(), cached.source.descriptor.size(), cached.source.descriptor.begin());
  cached.source.compCount = f.compCount;
  cached.source.compType = f.compType;
  cached.source.frac = f.frac;
  cached.layout = PositionLayout{};
  cached.usable = work_out_position_layout(format, cached.layout);
  cached.valid = true;
  return cached.usable ? &cached.layout : nullptr;
}

}  // namespace detail

bool gx_vertex_ndc(uint32_t format, const uint8_t* vertex, bool bigEndian, float& x, float& y, float& z) {
  const PositionLayout* layout = position_layout(format);
  if (layout == nullptr || !vertex_ndc_unwidened(*layout, vertex, bigEndian, x, y, z)) {
    return false;
  }
  // Widening is a plain scale of x after projection: with a factor of 0.75, an x of 0.8 becomes
  // 0.6.
  x *= g_qlnProjWiden;
  return true;
}

bool qln_draw_ndc_extent(uint32_t format, const uint8_t* data, uint32_t count, uint32_t vertexSize, bool bigEndian,
                         DrawExtent& extent) {
  const bool trace = g_qlnDrawDump != 0;
  // The bounds start inverted, so the first projected vertex sets both minimum and maximum. If
  // none projects they stay inverted, and the comparison at the end returns false.
  extent = {1e9f, 1e9f, -1e9f, -1e9f, 1e9f, -1e9f, g_gxState.vtxDesc[GX_VA_PNMTXIDX] == GX_DIRECT ? 1.0f : 0.0f};
  std::array<float, 3> low{1e9f, 1e9f, 1e9f};
  std::array<float, 3> high{-1e9f, -1e9f, -1e9f};
  std::array<std::array<float, 2>, 3> corners{};
  uint32_t projected = 0;
  const PositionLayout* layout = position_layout(format);
  // Without a usable layout n is 0, so the loop is skipped and the result is false.
  const uint32_t n = layout != nullptr ? std::min(count, kExtentVertices) : 0;
  for (uint32_t i = 0; i < n; ++i) {
    ModelPosition position;
    if (!read_position(*layout, data + uint64_t{i} * vertexSize, bigEndian, position)) {
      continue;
    }
    if (trace) {
      if (i == 0) {
        trace_matrix(format, position);
      }
      // The traced model bounds are taken before projection, so they also cover vertices that
      // project() then rejects.
      for (size_t c = 0; c < 3; ++c) {
        low[c] = std::min(low[c], position.v[c]);
        high[c] = std::max(high[c], position.v[c]);
      }
    }
    float x = 0.0f;
    float y = 0.0f;
    float z = 0.0f;
    if (!project(position, x, y, z)) {
      continue;
    }
    // Keeps the first three vertices that project, which need not be the draw's first three, for
    // the traced triangle area.
    if (projected < 3) {
      corners[projected] = {x, y};
    }
    ++projected;
    extent[0] = std::min(extent[0], x);
    extent[1] = std::min(extent[1], y);
    extent[2] = std::max(extent[2], x);
    extent[3] = std::max(extent[3], y);
    extent[4] = std::min(extent[4], z);
    extent[5] = std::max(extent[5], z);
  }
  if (trace) {
    // Half the cross product of two edges, so the sign shows the winding: (0,0), (1,0), (0,1)
    // gives 0.5, and swapping the last two gives -0.5.
    const float area =
        projected < 3 ? 0.0f
                      : 0.5f * ((corners[1][0] - corners[0][0]) * (corners[2][1] - corners[0][1]) -
                                (corners[2][0] - corners[0][0]) * (corners[1][1] - corners[0][1]));
    trace_model(low, high, area);
  }
  return extent[0] <= extent[2];
}

void report_draw_layout_outside_tables(uint8_t opcode, bool raw) {
  ++g_qlnAudit[1];
  if (g_logCounters.outsideTables >= kReportLimit) {
    return;
  }
  ++g_logCounters.outsideTables;
  // The format is taken from the opcode's low bits, so the raw path, which has no opcode byte,
  // must pass primitive and format combined.
  const uint32_t format = opcode & kVertexFormatMask;
  const auto& f = g_gxState.vtxFmts[format];
  Log.warn("{} draw 0x{:02X} refused: vertex format {} names a component type or count outside the GX's tables "
           "(pos {},{} nrm {},{} clr0 {},{} clr1 {},{} tex0 {},{}){}",
           raw ? "raw" : "FIFO", opcode, format, f[GX_VA_POS].compCount, f[GX_VA_POS].compType,
           f[GX_VA_NRM].compCount, f[GX_VA_NRM].compType, f[GX_VA_CLR0].compCount, f[GX_VA_CLR0].compType,
           f[GX_VA_CLR1].compCount, f[GX_VA_CLR1].compType, f[GX_VA_TEX0].compCount, f[GX_VA_TEX0].compType,
           raw ? "" : "; the rest of the packet is dropped");
}

void qln_bbox_accumulate_armed(uint32_t format, const uint8_t* data, uint32_t count, uint32_t vertexSize,
                               bool bigEndian) {
  GXState& s = g_gxState;
  const PositionLayout* layout = position_layout(format);
  if (layout == nullptr) {
    return;
  }
  // The viewport scale and origin come straight from the XF registers; the origins carry an offset
  // of 342 that is taken off to get pixels. With an origin of 662 and a scale of 320, x -1 lands
  // on 0 and x 1 on 640.
  const float xScale = xf_register(0x101A);
  const float yScale = xf_register(0x101B);
  const float xOrigin = xf_register(0x101D) - 342.0f;
  const float yOrigin = xf_register(0x101E) - 342.0f;
  const auto pixel = [](float v, uint16_t& out) {
    // NaN passes through std::clamp, and converting it to an integer is undefined, so it has to be
    // caught first. Finite values are cut to 0 to 1023 and truncated: 639.7 gives 639.
    if (!std::isfinite(v)) {
      return false;
    }
    out = static_cast<uint16_t>(std::clamp(v, 0.0f, 1023.0f));
    return true;
  };
  for (uint32_t i = 0; i < count; ++i) {
    float x = 0.0f;
    float y = 0.0f;
    float z = 0.0f;
    // The unwidened projection keeps the box in the game's own screen coordinates whatever
    // g_qlnProjWiden is.
    if (!vertex_ndc_unwidened(*layout, data + uint64_t{i} * vertexSize, bigEndian, x, y, z)) {
      continue;
    }
    uint16_t sx = 0;
    uint16_t sy = 0;
    // Clamping to the device range first means a vertex far off screen, say x 3, widens the box
    // only to the viewport's edge. If either coordinate is unusable, the whole vertex is left out.
    if (!pixel(xOrigin + std::clamp(x, -1.0f, 1.0f) * xScale, sx) ||
        !pixel(yOrigin + std::clamp(y, -1.0f, 1.0f) * yScale, sy)) {
      continue;
    }
    // The order is min x, max x, min y, max y, and the values here only ever grow the box.
    s.bbox[0] = std::min(s.bbox[0], sx);
    s.bbox[1] = std::max(s.bbox[1], sx);
    s.bbox[2] = std::min(s.bbox[2], sy);
    s.bbox[3] = std::max(s.bbox[3], sy);
  }
}

uint32_t handle_draw_overrun(uint8_t opcode, uint32_t count, uint32_t vertexSize, uint64_t bytesNeeded,
                             const uint8_t* data, const uint32_t& pos, uint32_t size) {
  ++g_qlnAudit[1];
  // The counter runs one past the limit: 64 draws are reported in full, the next logs the
  // suppression notice, and later ones return here.
  if (g_logCounters.truncated > kReportLimit) {
    return 0;
  }
  if (g_logCounters.truncated++ == kReportLimit) {
    Log.warn("suppressing further truncated draw diagnostics");
    return 0;
  }
  // The dump starts at the beginning of the buffer, not at the draw, so a draw that begins after
  // the first 256 bytes shows no bracketed opcode.
  const uint32_t length = std::min<uint32_t>(size, 256);
  // A pos smaller than the header cannot have an opcode in this buffer; UINT64_MAX then matches no
  // index and nothing is bracketed.
  const uint64_t opcodeAt = pos >= kDrawHeaderSize ? pos - kDrawHeaderSize : UINT64_MAX;
  std::string dump;
  for (uint32_t i = 0; i < length; ++i) {
    dump += i == opcodeAt ? fmt::format("[{:02x}]", data[i]) : fmt::format(" {:02x}", data[i]);
  }
  Log.warn("  hex dump around truncated draw cmd (pos {}-{}):{}", 0, length == 0 ? 0 : length - 1, dump);
  const GXState& s = g_gxState;
  const auto& d = s.vtxDesc;
  Log.warn("  truncated draw cmd=0x{:02X} fmt={} vtxCount={} vtxSize={} desc pn={} pos={} nrm={} clr0={} clr1={} "
           "tex0={} tex1={} tex2={} tex3={} tex4={} tex5={} tex6={} tex7={}",
           opcode, opcode & kVertexFormatMask, count, vertexSize, attr_type_name(d[GX_VA_PNMTXIDX]),
           attr_type_name(d[GX_VA_POS]), attr_type_name(d[GX_VA_NRM]), attr_type_name(d[GX_VA_CLR0]),
           attr_type_name(d[GX_VA_CLR1]), attr_type_name(d[GX_VA_TEX0]), attr_type_name(d[GX_VA_TEX1]),
           attr_type_name(d[GX_VA_TEX2]), attr_type_name(d[GX_VA_TEX3]), attr_type_name(d[GX_VA_TEX4]),
           attr_type_name(d[GX_VA_TEX5]), attr_type_name(d[GX_VA_TEX6]), attr_type_name(d[GX_VA_TEX7]));
  const auto& f = s.vtxFmts[opcode & kVertexFormatMask];
  Log.warn("  fmt {} attrs pos({},{}) nrm({},{}) clr0({},{}) tex0({},{}) tex1({},{})", opcode & kVertexFormatMask,
           f[GX_VA_POS].compCount, f[GX_VA_POS].compType, f[GX_VA_NRM].compCount, f[GX_VA_NRM].compType,
           f[GX_VA_CLR0].compCount, f[GX_VA_CLR0].compType, f[GX_VA_TEX0].compCount, f[GX_VA_TEX0].compType,
           f[GX_VA_TEX1].compCount, f[GX_VA_TEX1].compType);
  Log.warn("stopping FIFO decode at truncated draw: need {} bytes at pos {}, have {}", bytesNeeded, pos, size);
  return 0;
}

bool submit_raw_draw(uint32_t primitiveCode, uint32_t format, const uint8_t* data, uint16_t count,
                     uint32_t byteCount) {
  const DecodeTimer timer;
  // Counted before the checks, so refused draws are included in this statistic.
  g_statDraws.fetch_add(1, std::memory_order_relaxed);
  if (byteCount == 0 || count == 0 || data == nullptr) {
    return false;
  }
  // The bridge forwards what the game wrote: a primitive or format the GX
  // does not have is refused here, before it could index the formats or
  // reach the index templates' fatal report.
  if (!known_primitive(primitiveCode) || format >= GX_MAX_VTXFMT) {
    ++g_qlnAudit[1];
    if (g_logCounters.unknownDraws < kReportLimit) {
      ++g_logCounters.unknownDraws;
      Log.warn("raw draw refused: unknown primitive {:#04x} or vertex format {}", primitiveCode, format);
    }
    return false;
  }
  const GXPrimitive primitive = draw_primitive(static_cast<uint8_t>(primitiveCode));

  // The order matters: pending state is flushed first and the FIFO drained after it, so that
  // g_gxState holds what the game set before this draw when the vertex size is worked out below.
  __GXSetDirtyState();
  drain();

  GXState& s = g_gxState;
  // The stored size belongs to lastVtxFmt alone, so another format needs a fresh calculation,
  // which may answer with the out-of-tables marker instead of a size.
  const uint32_t vertexSize = s.lastVtxFmt == format ? s.lastVtxSize : calculate_last_vtx_size(format);
  if (vertexSize == kVertexLayoutOutsideTables) {
    report_draw_layout_outside_tables(static_cast<uint8_t>(primitiveCode | format), true);
    return false;
  }
  // Four vertices of 12 bytes must bring exactly 48. Later steps step through the data by
  // vertexSize with no bound of their own, so they rely on this equality.
  const uint64_t expected = uint64_t{count} * vertexSize;
  if (expected == 0 || expected != byteCount) {
    ++g_qlnAudit[1];
    if (g_logCounters.mismatches < kReportLimit) {
      ++g_logCounters.mismatches;
      Log.warn("raw draw vertex-size mismatch prim={} fmt={} count={} cached_stride={} expected={} supplied={}",
               static_cast<uint32_t>(primitive), format, count, vertexSize, expected, byteCount);
    }
    return false;
  }

  ++g_qlnAudit[0];
  qln_dump_draw("raw", static_cast<uint8_t>(primitive | format), format, count, vertexSize, data, true);
  qln_bbox_accumulate(format, data, count, vertexSize, true);
  const bool lineClass = primitive == GX_LINES || primitive == GX_LINESTRIP;
  // Lines need two vertices, points one and the rest three. The test follows the dump and the
  // bounding box, so a draw too short to show still reaches both.
  if ((lineClass && count < 2) || (primitive != GX_POINTS && !lineClass && count < 3)) {
    return true;
  }
  // While z-freeze is on, the plane must stay the one left by earlier draws, so it is updated only
  // when it is off.
  if (!s.zFreeze) {
    update_zfreeze_reference(primitive, format, data, count, vertexSize, true);
  }

  // Held from the admission test to the end of recording, so that space found free cannot be taken
  // by another holder of the mutex in between.
  std::unique_lock lock(renderer_gpu_mutex());
  if (!admit_draw(primitive, format, count, byteCount, false)) {
    // The split runs without the lock, and admission is asked again afterwards: the batch end
    // forgets array uploads, so the draw may now need more storage than before.
    lock.unlock();
    g_gxServices.split_staging_batch();
    lock.lock();
    // Throwing before the first push means that nothing of this draw has been staged.
    if (!admit_draw(primitive, format, count, byteCount, false)) {
      throw gfx::StagingCapacityError("Raw draw does not fit after capacity submission");
    }
  }
  const gfx::Range vertexRange = g_gxServices.push_verts(data, byteCount);
  // Matrix usage and the geometry signature serve to identify a draw for frame interpolation, so
  // their passes over the vertices are skipped and zero values passed when it is off.
  const bool interpolate = gx::detail::g_frameInterpolationFps.load(std::memory_order_relaxed) != 0;
  const MatrixUsage usage = interpolate ? pn_mtx_usage(data, count, vertexSize) : MatrixUsage{};
  const OverlayFlag overlay(covers_screen(primitive, format, data, count, vertexSize));
  const uint64_t signature = interpolate ? draw_geometry_signature(format, data, count, vertexSize) : 0;
  handle_draw_unmerged(primitive, format, count, vertexRange, usage.mask, usage.hash, signature, interpolate);
  return true;
}

namespace test_seams {
void reset_raw_draw_log_counters() { g_logCounters = LogCounters{}; }
}  // namespace test_seams

}  // namespace easel::gx::fifo
