// The per-frame input latch of deterministic runs and LAN play: once per
// retrace the Wii-remote input of all four ports is latched, and every
// guest-facing remote read within that frame takes the latched record, so
// every read of one frame sees the same input and, in a LAN session, every
// machine sees the same input for the same frame.
//
// Without a source the latch samples the local remotes; a LAN session
// installs its frame source, which fills all four records with the agreed
// input of every player (and may block until peers' input arrives).
//
// Main thread only: the latch runs at the retrace pump and its readers run in
// guest code on the same thread, so the latched frame has no lock.
#pragma once

#include <array>
#include <cstdint>
#include <functional>

#include "runtime/input/wii_remote_input.h"

namespace FrameInput {
// One port's latched input.
struct Remote {
  uint8_t present = 0;  // 1 when a sample was read for the port
  uint8_t kind = 0;     // WiiRemoteInput::Kind: 1 remote, 2 with Nunchuk, 3 Classic Controller
  WiiRemoteInput::KpadSample sample{};
};
using Frame = std::array<Remote, 4>;

// Fills all four records for the frame number.
using Source = std::function<void(uint32_t frame, Frame& records)>;

// Whether deterministic mode is on (not whether a LAN session runs).
bool Active();
// Installs the frame source; an empty function puts local sampling back.
void SetSource(Source source);
// Latches the frame: through the source when one is installed, else from
// the local remotes.
void Latch(uint32_t frame);
// The port's latched record; the all-zero record for a port above 3.
const Remote& Get(uint32_t port);
// The local remotes' input now: the port's kind and sample, after the LAN
// menu's filter; with the game's input blocked (an overlay or host dialog
// holds it) buttons, sticks and triggers read as released while the
// accelerometers and attachment flags stay.
Frame SampleLocal();
}  // namespace FrameInput
