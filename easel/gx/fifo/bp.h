// The BP register decoder: every BP word that reaches the renderer, from a
// decoded stream or applied directly by the bridge, is decoded here into the
// GX state. The state's bpRegs shadow makes a repeated identical write cost
// one compare and change nothing, which is what lets draws merge across
// redundant register writes.
//
// Game thread; takes no lock.
#pragma once

#include "easel/gx/gx_state.h"

#include <cstdint>

namespace easel::gx::fifo {

// handle_bp past its common case: a masked write, or one that may change
// the register.
void handle_bp_write(uint32_t word);

// Decodes one BP word (register in bits 24-31, value in 0-23). The second
// argument is not used. An unmasked repeat of the shadowed word, the common
// case, is answered here without a call.
inline void handle_bp(uint32_t word, bool = false) {
  const GXState& s = g_gxState;
  if (s.bpRegs[word >> 24] == word && s.bpRegs[0xFE] == 0xFFFFFFu && word >> 24 != 0xFE) {
    return;
  }
  handle_bp_write(word);
}

// Kinds of texture register.
enum TexRegKind : uint8_t {
  kTexMode0 = 0,
  kTexMode1 = 1,
  kTexImage0 = 2,  // size and format
  kTexImage1 = 3,  // even TMEM
  kTexImage2 = 4,  // odd TMEM
  kTexImage3 = 5,  // image address
  kTexTlut = 6,
};
struct TexRegDesc {
  uint8_t map = 0;   // texture map 0-7
  uint8_t kind = 0;  // TexRegKind
  bool valid = false;
};
// The texture map and kind of a BP register number; valid is false for
// numbers outside the texture registers (0x80-0x9B, 0xA0-0xBB).
TexRegDesc decode_tex_bp_reg(uint32_t reg);

// The SDK pixel format of a pixel-engine control word (register 0x43) and
// constant-alpha word (0x42); unsupported formats warn and give a fallback.
uint32_t decode_pixel_fmt(uint32_t peControl, uint32_t constantAlpha);

// Recomputes the two copy-filter flags: copyFilterAA when a sample-pattern
// value differs from 6, copyFilterVF when the vertical filter differs from
// {0, 0, 21, 22, 21, 0, 0}.
void refresh_copy_filter_flags();

// The last clear colour as 0x00RRGGBB, for the map-sweep diagnostics.
extern uint32_t g_qlnGameClear;

namespace test_seams {
// Makes the draw-dump trace limits count from zero again.
void reset_bp_log_counters();
}  // namespace test_seams

}  // namespace easel::gx::fifo

// The bridge's direct BP write: handle_bp((reg << 24) | (value & 0xFFFFFF))
// after the packets the API wrote before it (outside a list recording),
// noted for the merge-suspect diagnostic under the key 0x100 + reg.
extern "C" void GXApplyBPReg(uint8_t reg, uint32_t value);
