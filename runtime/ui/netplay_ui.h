// The in-game LAN menu: it rides on a served title's own menus (found through
// the game-menu probes), lets players open, find, join and start LAN rooms,
// shows a running session's state and carries a small settings screen. It
// draws into ImGui's background draw list with the title's dialog layouts
// and fonts. Game thread only, except Tap.
//
// This game's probes report no menu, so the menu stays closed; the session
// status overlay and the headless lobby test still run.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "runtime/input/wii_remote_input.h"

namespace NetplayUi {
// Runs while a frame waits for a remote player; the start-up registers it
// with NetplaySession::SetStallHandler. At most every 33 ms it pumps the
// window and, inside a renderer frame, draws the overlay and presents.
void OnSessionStall();
// Lets the LAN menu take or mask remote input before a title sees it: menu
// actions from port 0, buttons the menu consumed held back, navigation and
// forced presses added, and no input at all while a dialog is up.
void FilterGameInput(uint32_t channel, WiiRemoteInput::KpadSample& sample);
// Draws the menu (or, during a session, the session status); the settings
// overlay calls it every frame inside the ImGui frame.
void Draw();

// Queues one tap at window-normalised coordinates (each clamped to 0..1),
// replacing one not yet taken. Any thread.
void Tap(float x, float y);
// Whether the screen shown takes taps.
bool TapScreenUp();

// A setting of the settings screen changed since the last call: fills the
// five outputs from the overlay's settings and returns true.
bool TakeSettingsChange(float& scale, bool& showFps, int& aspect, bool& spinningCoins, bool& frameGraph);

// ---- Test and dump aids, each switched on by an environment variable.
// True while HALVQ_LOBBY_TEST runs the headless lobby test.
bool LobbyTest();
void ScriptedTaps();
void DumpProfiles();
void DumpLayouts();
void DumpStates();
void Warp();

// The Notice screen's lines for a message (one or two).
std::vector<std::string> NoticeLines(const std::string& message);
}  // namespace NetplayUi
