// The mapping wizard: builds an SDL gamepad mapping for a controller SDL
// does not know as a gamepad (or knows without a left stick) by asking for
// each control in turn. The finished mapping is handed to SDL at once, so
// the device becomes a gamepad in the running program, and kept as one line
// of "gamecontrollerdb.txt" in the user-data directory, which
// LoadPersistedMappings hands to SDL at every start.
//
// The settings overlay drives it: its controller page draws the device list,
// its frame the wizard window, its event handler forwards SDL events, and it
// keeps the game's input blocked while the wizard is active. Main thread
// only.
#pragma once

#include <SDL.h>

namespace controller_mapping_wizard {

// Applies every stored mapping meant for this platform (the others are
// counted in the log line); a missing file is no error, a refused line is
// reported and skipped.
void LoadPersistedMappings();
// The devices that need a mapping, inside the caller's ImGui window, with a
// button that starts the wizard for each.
void DrawSetupList();
// The wizard's window while it is active; nothing otherwise.
void Draw();
void HandleSdlEvent(const SDL_Event& event);
bool IsActive();

}  // namespace controller_mapping_wizard
