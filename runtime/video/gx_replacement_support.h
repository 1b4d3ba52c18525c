// What the GX replacements share: the range check every setter applies, the
// caller's link register for diagnostic lines, once-read debug switches and
// big-endian reads of the records the game passes by reference. Main thread
// only.
#pragma once

#include <cstdint>

#include "easel/gx/gx_api.h"

namespace GxReplacement {

// The word at 0x80001FFC: the guest GX data block's address, 0 before GX
// initialisation (no mirroring then).
constexpr uint32_t kGxDataPointer = 0x80001FFC;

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
// The return address saved by the caller's frame `depth` frames up the
// current guest context's back chain (depth 1: the caller's caller); 0 when
// it cannot be read.
uint32_t SavedLr(uint32_t depth);
// Whether the environment variable is set at all.
bool EnvironmentSet(const char* name);
// The GX data block's address (see kGxDataPointer); 0 when unreadable.
uint32_t GxDataBlock();

// Records read from guest memory (Memory::AccessViolation for an unmapped one).
GXColor ReadColor(uint32_t address);
// `count` big-endian floats from address.
void ReadFloats(uint32_t address, float* out, uint32_t count);

}  // namespace GxReplacement
