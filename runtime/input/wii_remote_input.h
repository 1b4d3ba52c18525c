// What the game's controller reads ask of the Wii-remote layer on every
// read. Main thread only.
#pragma once

#include <cstdint>

#include "easel/input/pad.h"

namespace WiiRemoteInput {

// Per-read work of the layer: calibration, remote kinds, rescans.
void Poll();
// Every port (below count, at most 4) held by a Wii Remote reads as no
// controller, so that a remote never acts as a GameCube pad.
void HideRemotesFromPad(PADStatus* status, uint32_t count);
// The scripted buttons of port 0 as PAD bits; false (buttons untouched)
// when the input script has no sample.
bool ScriptedPadButtons(uint16_t& buttons);

}  // namespace WiiRemoteInput
