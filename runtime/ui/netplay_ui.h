// The in-game LAN menu's calls from outside the overlay.
//
// Stand-in until the settings overlay lands: OnSessionStall and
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
}  // namespace NetplayUi
