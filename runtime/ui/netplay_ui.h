// The in-game LAN menu's calls from outside the overlay.
//
// Stand-in until the in-game LAN menu lands: OnSessionStall and
// FilterGameInput only record their calls in StandInLog
// (runtime/cpu/stand_in_log.h); the filter passes every sample unchanged.
#pragma once

#include <cstdint>

#include "runtime/input/wii_remote_input.h"

namespace NetplayUi {
// Runs while a frame waits for a remote player; the start-up registers it
// with NetplaySession::SetStallHandler.
void OnSessionStall();
// Lets the LAN menu take or mask remote input before a title sees it.
void FilterGameInput(uint32_t channel, WiiRemoteInput::KpadSample& sample);
// Draws the in-game LAN menu's overlay parts; the settings overlay calls it
// every frame. Stand-in until the LAN menu lands: draws nothing and counts
// its calls (settings_overlay::TakePageStandInCalls), since it runs every
// frame.
void Draw();
}  // namespace NetplayUi
