// Stand-in until draw decoding and recording exist: a draw is measured,
// checked against the range and the staging batch, recorded as a stand-in
// call and skipped; nothing is drawn.
#include "easel/gx/fifo/draw.h"

#include "easel/gfx/staging.h"
#include "easel/gx/fifo/format.h"
#include "easel/gx/gx_state.h"
#include "easel/gx/services.h"
#include "easel/stand_in.h"

#include <fmt/format.h>

namespace easel::gx::fifo {

uint32_t decode_draw(const uint8_t* data, uint32_t size, uint32_t pos, bool bigEndian) {
  if (size - pos < kDrawHeaderSize) {
    return size;
  }
  const uint8_t opcode = data[pos];
  const uint32_t format = opcode & kVertexFormatMask;
  const uint32_t count = read_u16(data + pos + 1, bigEndian);
  GXState& state = g_gxState;
  if (state.lastVtxFmt != format) {
    state.lastVtxSize = static_cast<uint16_t>(vertex_size(state.vtxDesc, state.vtxFmts[format]));
    state.lastVtxFmt = format;
  }
  const uint64_t vertexBytes = uint64_t{count} * state.lastVtxSize;
  if (vertexBytes > size - pos - kDrawHeaderSize) {
    stand_in::record("fifo::handle_draw_overrun", fmt::format("opcode {:#04x} count {} at {}", opcode, count, pos));
    return size;
  }
  const DrawAdmission admission{draw_primitive(opcode), format, count, static_cast<uint32_t>(vertexBytes)};
  if (!g_gxServices.admit_draw(admission)) {
    throw gfx::StagingBatchFull{};
  }
  stand_in::record("fifo::draw", fmt::format("opcode {:#04x} count {} bytes {}", opcode, count, vertexBytes));
  return pos + kDrawHeaderSize + static_cast<uint32_t>(vertexBytes);
}

}  // namespace easel::gx::fifo
