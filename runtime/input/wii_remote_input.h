// The Wii-remote layer, as far as start-up and the game's controller reads
// reach it. Stand-ins until the Wii-remote issue lands (wii_remote_input.cpp
// records ConfigureSdlHints in StandInLog; wii_remote_stand_ins.cpp holds the
// per-read ones). Main thread only.
#pragma once

#include <cstdint>

#include "easel/input/pad.h"

namespace WiiRemoteInput {

// Sets SDL's hints for Wii-remote HID access from the setting and installs
// the SDL log filter; called once, before the renderer (and with it SDL)
// starts.
void ConfigureSdlHints(bool wiiRemotesEnabled);

// Per-read work of the layer: calibration, remote kinds, rescans.
void Poll();
// Every port (below count, at most 4) held by a Wii Remote reads as no
// controller, so that a remote never acts as a GameCube pad.
void HideRemotesFromPad(PADStatus* status, uint32_t count);
// The scripted buttons of port 0 as PAD bits; false (buttons untouched)
// when the input script has no sample.
bool ScriptedPadButtons(uint16_t& buttons);

}  // namespace WiiRemoteInput
