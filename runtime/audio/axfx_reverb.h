// A host replacement for the audio SDK's standard reverb AUX callback: turns
// the three 96-sample channels of an AUX bus into reverberated sound in
// place, with an optional second input bus and an optional send bus. The
// effect's state (six delay rings, low-pass states, gains) lives in the
// game's effect record in guest memory.
//
// Nothing registers it: the game's own effect code runs instead. Bound to a
// guest address it would take r3 = the bus record and r4 = the effect record
// through AbiRawCpuThunk.
#pragma once

#include <cstdint>

inline constexpr uint32_t kReverbStdSamples = 96;
inline constexpr uint32_t kReverbStdEffectBytes = 232;

// bus: guest record of three u32 buffer addresses (left, right, surround),
// each 96 big-endian s32 samples. effect: the guest effect record.
void AXFXReverbStdExpCallback(uint32_t bus, uint32_t effect);
