// The per-draw dump of a chosen frame (g_qlnDrawDump): log lines about each
// draw's vertices, the state that shapes it and the textures it samples.
#pragma once

#include <cstdint>

namespace easel::gx::fifo {

// Called for every FIFO draw (origin "fifo", the stream's byte order) and
// every accepted raw draw ("raw", big-endian). Changes no GX state.
void qln_dump_draw(const char* origin, uint8_t command, uint32_t format, uint32_t count, uint32_t vertexSize,
                   const uint8_t* data, bool bigEndian);

}  // namespace easel::gx::fifo
