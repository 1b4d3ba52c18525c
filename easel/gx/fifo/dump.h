// The per-draw dump of a chosen frame (g_qlnDrawDump): log lines about each
// draw's vertices, the state that shapes it and the textures it samples, and
// a few compressed textures written to files.
//
// Every line goes to the module "easel::gx::fifo" at warning level. Each
// family of lines stops after its own number of lines, and the dump as a
// whole after 6,001 calls made with the switch set: these limits last for
// the process, so a later dump frame adds nothing once they are reached.
//
// It reads the draw's vertex bytes, the bound arrays and texture map 0's
// data, each only inside its own extent (an index past an array is counted,
// never followed; texture bytes only inside the texture's size and the
// readable host ranges). It changes no GX state, except that looking up the
// copy texture of a quad's texture (g_gxServices) marks that copy sampled.
//
// Game thread, while the command processor decodes.
#pragma once

#include "easel/gx/fifo/command_processor.h"

#include <cstdint>
#include <string>

namespace easel::gx::fifo {

// The dump with its switch set (qln_dump_draw tests it inline, so that the
// usual draw with the switch off pays one test).
void qln_dump_switched_on_draw(const char* origin, uint8_t command, uint32_t format, uint32_t count,
                               uint32_t vertexSize, const uint8_t* data, bool bigEndian);

// Called for every FIFO draw (origin "fifo", the stream's byte order) and
// every accepted raw draw ("raw", big-endian). Changes no GX state.
inline void qln_dump_draw(const char* origin, uint8_t command, uint32_t format, uint32_t count, uint32_t vertexSize,
                          const uint8_t* data, bool bigEndian) {
  if (g_qlnDrawDump != 0) {
    qln_dump_switched_on_draw(origin, command, format, count, vertexSize, data, bigEndian);
  }
}

// The dump's first step: the draw's extent in normalised device coordinates
// with the texture-coordinate, colour and pipeline state around it, for the
// first 6,001 calls. The dump calls it; it does not look at the switch.
void qln_log_draw_extent(uint8_t command, uint32_t format, const uint8_t* data, uint32_t count, uint32_t vertexSize,
                         bool bigEndian);

namespace test_seams {
// The folder the texture dumps are written to; empty (the default) is the
// working directory.
void set_draw_dump_folder(std::string folder);
// Puts the dump's line counters, its call counter and its sets of dumped
// textures back to their start.
void reset_draw_dump();
}  // namespace test_seams

}  // namespace easel::gx::fifo
