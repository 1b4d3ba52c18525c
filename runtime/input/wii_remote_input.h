// Wii-remote access through SDL's HID layer.
//
// Stand-in until the controller layer lands: ConfigureSdlHints only records
// its call in StandInLog (runtime/cpu/stand_in_log.h).
#pragma once

namespace WiiRemoteInput {
// Sets SDL's hints for Wii-remote HID access from the setting and installs
// the SDL log filter; called once, before the renderer (and with it SDL)
// starts.
void ConfigureSdlHints(bool wiiRemotesEnabled);
}  // namespace WiiRemoteInput
