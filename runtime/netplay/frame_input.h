// The per-frame input latch of LAN play and deterministic runs.
//
// Stand-in until LAN play lands: Latch, Active and Get only record their
// calls in StandInLog (runtime/cpu/stand_in_log.h); frame input is never
// active and no remote is ever latched.
#pragma once

#include <cstdint>

#include "runtime/input/wii_remote_input.h"

namespace FrameInput {
// One channel's latched Wii remote.
struct Remote {
  uint8_t present = 0;
  uint8_t kind = 0;  // 2 Nunchuk, 3 Classic Controller
  WiiRemoteInput::KpadSample sample{};
};

// Latches the input of that frame, from the LAN source or local sampling.
void Latch(uint32_t frame);
// True while LAN-play frame input replaces local input.
bool Active();
// The channel's latched remote for the current frame.
Remote Get(uint32_t channel);
}  // namespace FrameInput
