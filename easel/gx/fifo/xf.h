// The transform unit's memory (matrices and lights, addresses below 0x1000)
// and registers (colour channels, matrix indices, viewport, projection,
// texture-coordinate generation, from 0x1000), decoded into the GX state.
//
// Game thread; runs inside process().
#pragma once

#include <cstdint>
#include <span>

namespace easel::gx::fifo {

// Stores an XF memory load of count words at words into the state's
// matrices or lights. Returns true when address lies in XF memory (position,
// texture, normal and post-transform matrices, lights), whether the load was
// stored or refused with a warning for its shape; false otherwise, also for
// every register address. Words are byte-swapped when bigEndian.
// source holds the words (the stream or array being read); the diagnostic of
// an odd position-matrix load dumps bytes around the words from it only.
bool copy_xf_data(uint32_t address, const void* words, uint32_t count, bool bigEndian,
                  std::span<const uint8_t> source = {});

// Decodes an XF register load of count words at words (stream byte order)
// starting at register address (0x1000 or above), then applies the viewport
// and projection when the load wrote them.
void decode_xf_registers(uint32_t address, const uint8_t* words, uint32_t count, bool bigEndian);

// The horizontal factor of the last applied projection (1 when not widened).
extern float g_qlnProjWiden;
// The aspect ratio that 4:3 projections are widened to; 0 switches widening
// off.
extern float g_widePerspectiveAspect;

namespace test_seams {
// Makes the XF message limits count from zero again.
void reset_xf_log_counters();
}  // namespace test_seams

}  // namespace easel::gx::fifo
