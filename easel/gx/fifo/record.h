// Recording a decoded GX draw (a primitive, a vertex format, a count and the
// raw vertex bytes) as one GPU draw: vertex sizes, staging admission, index
// templates that turn every primitive into an indexed triangle list, the
// pipeline state of the current GX state behind a memo and a cache, the
// uniform block, the draw's identity for frame interpolation and the draw
// command itself; also what the draw decoder needs for its own decisions
// (matrix usage, geometry signature, the z-freeze plane, the exemption from
// horizontal widening).
//
// Game thread, under renderer_gpu_mutex() taken by the caller. Renderer
// calls go through g_gxServices.
#pragma once

#include "easel/gfx/types.h"
#include "easel/gx/fifo/vertex_position.h"
#include "easel/gx/fifo/xf.h"
#include "easel/gx/shader_config.h"
#include "easel/gx/shader_info.h"
#include "easel/gx/uniform.h"
#include "easel/gx/gx_api.h"
#include "easel/gx/services.h"
#include "easel/math.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

namespace easel::gx {

// The eight most recent texture-copy destinations, (width & 0xFFF) << 20 |
// (height & 0xFFF) << 8 | (format & 0xFF), written round-robin at index
// g_recentCopyNext++ & 7 by the EFB copy API.
extern std::array<uint32_t, 8> g_recentCopies;
extern std::atomic<uint32_t> g_recentCopyNext;

// Set only while a raw draw found to cover the screen is recorded.
extern bool g_rawFullscreenOverlay;

namespace detail {
// skip_hor_plus_widen while the projection is widened.
bool skip_widening_of_draw();
}  // namespace detail

// Whether the current draw must be drawn without the horizontal widening of
// the projection: never while nothing is widened (tested inline); always for
// the raw full-screen overlay and narrow viewports or scissors; for
// orthographic draws that blend with the destination colour, or whose
// texture map 0 is a recent texture copy.
inline bool skip_hor_plus_widen() { return fifo::g_qlnProjWiden != 1.0f && detail::skip_widening_of_draw(); }

}  // namespace easel::gx

namespace easel::gx::fifo {

// What calculate_last_vtx_size answers for a layout whose present
// attributes name a component type or count outside the GX's tables: guest
// bytes can set any, and such a draw can be neither sized nor drawn.
inline constexpr uint32_t kVertexLayoutOutsideTables = UINT32_MAX;

// Vertex size of format under the current descriptor; caches the pair in the
// state (lastVtxFmt, lastVtxSize) and marks the state changed. A layout
// outside the tables answers kVertexLayoutOutsideTables and caches nothing.
uint32_t calculate_last_vtx_size(uint32_t format);
// Bytes of the matrix-index attributes (0-8) at the start of each vertex.
uint32_t matrix_index_prefix_size(uint32_t format);

// Fills indices with the triangle-list (or, for lines and points, the one
// instanced quad) indices of a primitive of count vertices; returns their
// number. An unknown primitive ends the program.
uint32_t prepare_idx_template(std::vector<uint16_t>& indices, GXPrimitive primitive, uint32_t count);

struct IndexTemplate {
  bool valid = false;
  GXPrimitive primitive = GX_QUADS;
  uint16_t count = 0;
  uint32_t indexCount = 0;
  std::vector<uint16_t> indices;
  // The indices again, zero-filled to a whole number of eight-index lanes
  // for the rebasing of merged draws.
  std::vector<uint16_t> lanes;
};
namespace detail {
inline constexpr size_t kTemplateSlots = 256;
// Allocated at the first lookup.
extern std::unique_ptr<std::array<IndexTemplate, kTemplateSlots>> g_templates;
// The primitive's three code bits take the slot's top three bits: counts
// below 32 of the eight primitives never share a slot. (Folding the code in
// above bit 8 left it out of the slot altogether: a frame that alternates
// strips, quads and fans of the same counts rebuilt a template per draw.)
inline size_t template_slot(GXPrimitive primitive, uint16_t count) {
  const uint32_t code = (static_cast<uint32_t>(primitive) >> 3) & 7u;
  return (count ^ (uint32_t{count} >> 8) ^ (code << 5)) & 0xFFu;
}
const IndexTemplate& build_index_template(GXPrimitive primitive, uint16_t count);
bool admit_unmerged_draw(const IndexTemplate& indices, GXPrimitive primitive, uint32_t format,
                         uint32_t vertexBytes);
// The array bytes each attribute's upload of this batch (its cachedRange,
// which is rounded up past them) holds; meaningful while the range is set.
extern std::array<uint32_t, GX_VA_MAX_ATTR> g_uploadedArrayBytes;
// Whether this batch's upload of the array of attr holds at least `size`
// bytes of its data.
bool array_upload_holds(uint32_t attr, uint32_t size);
// At least how many bytes the next upload of an array takes (0: its size).
// Display lists hand over one array sized to each list's largest index, so
// a batch of lists finds it longer again and again: when it outgrows this
// batch's upload, the next upload takes twice as much as the last one (as
// far as readable memory goes), and a batch uploads it a few times rather
// than once per new largest index.
extern std::array<uint32_t, GX_VA_MAX_ATTR> g_arrayUploadFloor;
// What the next upload of the array of attr takes: its size, or the floor.
uint32_t array_upload_bytes(uint32_t attr);
// The slot the last lookup returned, or null (no lookup since the cache
// was emptied). A slot stays valid until the cache is emptied; when it is
// rebuilt for another pair, its pair no longer matches there.
extern const IndexTemplate* g_lastTemplate;
}  // namespace detail

// The template of (primitive, count) from the 256-slot direct-mapped cache;
// a slot holding another pair is rebuilt. The reference holds until the
// next lookup. Inline: the usual lookup asks for the pair of the one before
// it, or finds its slot filled.
inline const IndexTemplate& cached_index_template(GXPrimitive primitive, uint16_t count) {
  const IndexTemplate* last = detail::g_lastTemplate;
  if (last != nullptr && last->primitive == primitive && last->count == count) {
    return *last;
  }
  if (detail::g_templates) {
    const IndexTemplate& slot = (*detail::g_templates)[detail::template_slot(primitive, count)];
    if (slot.valid && slot.primitive == primitive && slot.count == count) {
      detail::g_lastTemplate = &slot;
      return slot;
    }
  }
  return detail::build_index_template(primitive, count);
}

// Whether staging can take the draw: its vertex bytes and template indices,
// and unless it is merged into the previous draw, its uniform block (four
// with interpolated pictures) and its indexed arrays.
bool admit_draw(GXPrimitive primitive, uint32_t format, uint16_t count, uint32_t vertexBytes, bool merging);
// The same with the draw's template already looked up (the decoder reuses it
// for a merged draw's indices). Inline: a merged draw asks for its vertex
// and index bytes only.
inline bool admit_draw(const IndexTemplate& indices, GXPrimitive primitive, uint32_t format, uint32_t vertexBytes,
                       bool merging) {
  if (merging) {
    return g_gxServices.staging_has_space(
        gfx::StagingSizes{vertexBytes, 0, uint64_t{indices.indexCount} * sizeof(uint16_t), 0});
  }
  return detail::admit_unmerged_draw(indices, primitive, format, vertexBytes);
}

struct PipelineState {
  uint64_t pipeline = 0;
  uint64_t configHash = 0;
  uint32_t dstAlpha = 0xFFFFFFFFu;
  ShaderInfo shaderInfo;
};
// The pipeline state of the current GX state for a draw. Reused while the
// state epoch, sample count, primitive and format are unchanged; otherwise
// the key is built and looked up in a 1,024-slot cache, where a slot matches
// only its own key bytes; the slots of the last 16 keys looked up there are
// compared first, without the hash.
const PipelineState& resolve_pipeline_state(GXPrimitive primitive, uint32_t format);
const PipelineState& cached_pipeline_state(const PipelineConfig& config);

// Records the draw as a new draw command: filters, unwidening, indices,
// array uploads, pipeline state, textures, bind groups, identity, uniform
// block, instance count; clears the state-changed flag.
void handle_draw_unmerged(GXPrimitive primitive, uint32_t format, uint32_t count, gfx::Range vertexRange,
                          uint16_t pnMtxMask, uint64_t pnMtxHash, uint64_t signature, bool interpolate);

// The position matrices the vertices use (bit n for matrix n) and a hash of
// their per-vertex matrix indices (0 without them).
struct MatrixUsage {
  uint16_t mask = 0;
  uint64_t hash = 0;
};
MatrixUsage pn_mtx_usage(const uint8_t* data, uint32_t count, uint32_t vertexSize);
uint16_t pn_mtx_mask(const uint8_t* data, uint32_t count, uint32_t vertexSize);

// A hash of the draw's vertex bytes without their matrix indices, and of the
// identity (not the contents) of its indexed arrays.
uint64_t draw_geometry_signature(uint32_t format, const uint8_t* data, uint32_t count, uint32_t vertexSize);

// Recomputes the z-freeze plane from the draw's last triangle; leaves it
// when the draw has none or it is degenerate or cannot be projected.
void update_zfreeze_reference(GXPrimitive primitive, uint32_t format, const uint8_t* data, uint32_t count,
                              uint32_t vertexSize, bool bigEndian);

namespace detail {

// The plane through three projected corners, unless they are collinear on
// screen; apart from the projection so that a draw whose corners do not
// project pays for no more.
void store_zfreeze_plane(const std::array<float, 3>& fx, const std::array<float, 3>& fy,
                         const std::array<float, 3>& fz);

// The corners of the last triangle of a draw, by vertex number; false when
// the draw has no triangle.
[[gnu::always_inline]] inline bool zfreeze_corners(GXPrimitive primitive, uint32_t count,
                                                   std::array<uint32_t, 3>& corners) {
  uint32_t n = count;
  switch (primitive) {
    case GX_QUADS:
      n -= n % 4;
      if (n < 4) return false;
      corners = {n - 4, n - 2, n - 1};
      return true;
    case GX_TRIANGLES:
      n -= n % 3;
      if (n < 3) return false;
      corners = {n - 3, n - 2, n - 1};
      return true;
    case GX_TRIANGLESTRIP:
      if (n < 3) return false;
      corners = {n - 3, n - 2, n - 1};
      return true;
    case GX_TRIANGLEFAN:
      if (n < 3) return false;
      corners = {0, n - 2, n - 1};
      return true;
    default:
      return false;
  }
}

// After the first corner projected (x widened as drawn): projects the other
// two the same way and stores the plane when both do. Out of line: most
// draws of a view far from the eye project, but many decoded draws (behind
// the eye, or under matrices not loaded yet) stop at their first corner.
void finish_zfreeze_plane(const PositionLayout& layout, const uint8_t* data, uint32_t vertexSize, uint32_t second,
                          uint32_t third, bool bigEndian, float x0, float y0, float z0);

// The z-freeze plane update with the position layout looked up by
// layoutOf (after the primitive was found to have a triangle).
template <typename LayoutOf>
[[gnu::always_inline]] inline void update_zfreeze_plane(GXPrimitive primitive, LayoutOf layoutOf,
                                                        const uint8_t* data, uint32_t count, uint32_t vertexSize,
                                                        bool bigEndian) {
  std::array<uint32_t, 3> corners;
  if (!zfreeze_corners(primitive, count, corners)) {
    return;
  }
  const PositionLayout* layout = layoutOf();
  if (layout == nullptr) {
    return;
  }
  float x;
  float y;
  float z;
  if (!vertex_ndc_unwidened(*layout, data + uint64_t{corners[0]} * vertexSize, bigEndian, x, y, z)) {
    return;
  }
  finish_zfreeze_plane(*layout, data, vertexSize, corners[1], corners[2], bigEndian, x * g_qlnProjWiden, y, z);
}

}  // namespace detail

// The same for the draw decoder inside a decode, where the position layout
// is compared with the state once per decode run (vertex_position.h).
// Inline: every decoded draw updates the plane.
[[gnu::always_inline]] inline void update_zfreeze_reference_decoding(GXPrimitive primitive, uint32_t format,
                                                                     const uint8_t* data, uint32_t count,
                                                                     uint32_t vertexSize, bool bigEndian) {
  detail::update_zfreeze_plane(
      primitive, [format] { return decoding_position_layout(format); }, data, count, vertexSize, bigEndian);
}

// Whether the last recorded draw carried an interpolation identity.
extern bool s_lastDrawRecordedInterpolation;
// Scratch of the rebased indices of a merged draw.
extern std::vector<uint16_t> handle_draw_idx_buf;

// For its lifetime the applied projection has its unwidened first row (the
// raw projection's P0 and P1); restored afterwards, also on exceptions. Both
// marks the state changed.
class UnwidenedProjection {
 public:
  UnwidenedProjection();
  ~UnwidenedProjection();
  UnwidenedProjection(const UnwidenedProjection&) = delete;
  UnwidenedProjection& operator=(const UnwidenedProjection&) = delete;

 private:
  Mat4x4<float> saved_;
};

// The pipeline cache goes with the renderer: forgets the pipeline references
// of the keys seen so far, so a restarted renderer builds its own.
void forget_pipeline_states();

namespace test_seams {
// Empties the index-template and pipeline-state caches and the memo.
void reset_draw_caches();
}  // namespace test_seams

}  // namespace easel::gx::fifo
