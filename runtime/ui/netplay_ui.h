// The in-game LAN menu's calls from outside the overlay.
//
// Stand-in until the settings overlay lands: OnSessionStall only records its
// call in StandInLog (runtime/cpu/stand_in_log.h).
#pragma once

namespace NetplayUi {
// Runs while a frame waits for a remote player; the start-up registers it
// with NetplaySession::SetStallHandler.
void OnSessionStall();
}  // namespace NetplayUi
