// Stand-in until the per-draw dump exists: it only looks at draws while the
// dump switch is on, and then records the call.
#include "easel/gx/fifo/dump.h"

#include "easel/gx/fifo/command_processor.h"
#include "easel/stand_in.h"

#include <fmt/format.h>

namespace easel::gx::fifo {

void qln_dump_draw(const char* origin, uint8_t command, uint32_t format, uint32_t count, uint32_t vertexSize,
                   const uint8_t*, bool bigEndian) {
  if (g_qlnDrawDump == 0) {
    return;
  }
  stand_in::record("fifo::qln_dump_draw", fmt::format("{} {:#04x} format {} count {} size {} {}", origin, command,
                                                      format, count, vertexSize, bigEndian ? "big" : "little"));
}

}  // namespace easel::gx::fifo
