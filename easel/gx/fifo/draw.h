// Draw packets (opcodes 0x80-0xBF) as the command processor hands them on:
// checked against the range, corrected when a display-list replay cannot be
// trusted, looked at by the debugging aids, dropped when degenerate, and
// either appended to the previous recorded draw (merged) or recorded anew
// (record.h).
#pragma once

#include <cstdint>

namespace easel::gx::fifo {

// Decodes the draw whose opcode lies at pos of the size bytes at data and
// returns the offset after its packet, or size when its header or vertex
// data runs past the range (decoding of the range ends). Throws
// gfx::StagingBatchFull, before anything of the draw is staged, when the
// staging batch cannot take it.
uint32_t decode_draw(const uint8_t* data, uint32_t size, uint32_t pos, bool bigEndian);

namespace test_seams {
// Makes the draw decoder's message limits count from zero again.
void reset_draw_log_counters();
}  // namespace test_seams

}  // namespace easel::gx::fifo
