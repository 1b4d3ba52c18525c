// Beside the decoding of FIFO draws: the raw-draw entry (a draw whose vertex
// bytes the game wrote straight into its write-gather pipe, recorded without
// a copy through the FIFO buffer), the report of a FIFO draw cut short, the
// bounding-box emulation, and the projection of vertices to normalised
// device coordinates that the z-freeze plane and the full-screen tests use.
//
// Game thread.
#pragma once

#include <array>
#include <cstdint>

namespace easel::gx::fifo {

// Armed (1) by GXClearBoundingBox, disarmed by GXReadBoundingBox; while
// armed every recorded draw widens the state's bounding box.
extern uint32_t g_qlnBBoxArmed;

// Records a draw of count big-endian vertices of byteCount bytes in vertex
// format format. Drains the FIFO buffer first, so that every earlier
// command applies. Returns true when the draw was accepted (also when it is
// too short to draw anything), false when nothing was recorded: an unknown
// primitive or format, a vertex format outside the GX's tables, a missing or
// empty buffer, or a byte count that is not count times the vertex size. Throws gfx::StagingCapacityError when
// staging cannot take the draw even after a batch split.
bool submit_raw_draw(uint32_t primitive, uint32_t format, const uint8_t* data, uint16_t count, uint32_t byteCount);

// Reports a FIFO draw whose vertex data runs past the size bytes at data;
// pos is the offset just after its 3-byte header. Returns 0.
uint32_t handle_draw_overrun(uint8_t opcode, uint32_t count, uint32_t vertexSize, uint64_t bytesNeeded,
                             const uint8_t* data, const uint32_t& pos, uint32_t size);

// Reports a draw refused because its vertex format names a component type or
// count outside the GX's tables (calculate_last_vtx_size answered
// kVertexLayoutOutsideTables); raw says which path refused it.
void report_draw_layout_outside_tables(uint8_t opcode, bool raw);

void qln_bbox_accumulate_armed(uint32_t format, const uint8_t* data, uint32_t count, uint32_t vertexSize,
                               bool bigEndian);
// Widens the state's bounding box by the draw's vertices while it is armed.
// Inline: a disarmed draw pays one test.
inline void qln_bbox_accumulate(uint32_t format, const uint8_t* data, uint32_t count, uint32_t vertexSize,
                                bool bigEndian) {
  if (g_qlnBBoxArmed != 0 && vertexSize != 0 && data != nullptr) {
    qln_bbox_accumulate_armed(format, data, count, vertexSize, bigEndian);
  }
}

// One vertex (vertexSize bytes in the current layout) in normalised device
// coordinates, x widened as drawn; false when it has no position, its
// position lies outside its array, its matrix does not exist or it lies at
// or behind the eye of a perspective projection.
bool gx_vertex_ndc(uint32_t format, const uint8_t* vertex, bool bigEndian, float& x, float& y, float& z);

// The extent of the first 4,096 vertices that project, x unwidened: min x,
// min y, max x, max y, min z, max z, and 1 when the vertices carry a matrix
// index (else 0). False when none projects.
using DrawExtent = std::array<float, 7>;
bool qln_draw_ndc_extent(uint32_t format, const uint8_t* data, uint32_t count, uint32_t vertexSize, bool bigEndian,
                         DrawExtent& extent);

namespace test_seams {
// Makes the message limits of raw and truncated draws and of the draw
// traces count from zero again.
void reset_raw_draw_log_counters();
}  // namespace test_seams

}  // namespace easel::gx::fifo
