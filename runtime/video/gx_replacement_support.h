// What the GX replacements share: the range check every setter applies, the
// caller's link register for diagnostic lines, once-read debug switches and
// big-endian reads of the records the game passes by reference. Main thread
// only.
#pragma once

#include <cstdint>

#include "easel/gx/gx_api.h"

namespace GxReplacement {

// False after printing "[gx] <what> out of range: <value> (max <max>), ignoring".
bool InRange(const char* what, uint32_t value, uint32_t max);
// True for the first `limit` calls with this counter.
inline bool Allow(uint32_t& counter, uint32_t limit) {
  if (counter >= limit) return false;
  ++counter;
  return true;
}
// The current guest context's LR, 0 on a thread without one.
uint32_t GuestLr();
// The current guest context's PC, LR and CTR for diagnostic lines; all 0 on
// a thread without one.
struct GuestRegisters {
  uint32_t pc = 0;
  uint32_t lr = 0;
  uint32_t ctr = 0;
};
GuestRegisters CurrentGuestRegisters();
// The return address saved by the caller's frame `depth` frames up the
// current guest context's back chain (depth 1: the caller's caller); 0 when
// it cannot be read.
uint32_t SavedLr(uint32_t depth);
// Whether the environment variable is set at all.
bool EnvironmentSet(const char* name);
// The GX data block's address (the word at kGxDataBlockPointerAddress); 0
// before GX initialisation and when unreadable.
uint32_t GxDataBlock();
// The host address of a guest range handed to the renderer; null for guest
// address 0 and, logged ("GX guest pointer"), for an address that is not
// guest memory.
const void* HostPointerOrNull(uint32_t address);

// Records read from guest memory (Memory::AccessViolation for an unmapped one).
GXColor ReadColor(uint32_t address);
// `count` big-endian floats from address.
void ReadFloats(uint32_t address, float* out, uint32_t count);

}  // namespace GxReplacement
