// The per-frame input latch of LAN play and deterministic runs.
//
// Stand-in until LAN play lands: Latch only records its call in StandInLog
// (runtime/cpu/stand_in_log.h).
#pragma once

#include <cstdint>

namespace FrameInput {
// Latches the input of that frame, from the LAN source or local sampling.
void Latch(uint32_t frame);
}  // namespace FrameInput
