// For tests only; the program never includes this header. Puts the LAN
// menu's state back to its first values and exposes what the menu keeps
// private. Replace NetplayUi::g_services (netplay_ui_state.h) for fakes.
#pragma once

#include <cstdint>

namespace NetplayUiTesting {
// The menu on Couch with all state zero, the fake-free services, the
// settings screen's remembered values, and everything below.
void Reset();
// The shared layouts and fonts are loaded again on next use.
void ResetAssets();
// The environment switches are read again on next use.
void ResetAids();
// The settings screen's tab, last fixed resolution and change flag.
void ResetSettingsScreen();
// The world-map attachment, tap navigation and menu focus.
void ResetGameMenus();
// The running tap navigation's kind: 0 none, 1 press, 2 file select,
// 3 select players, 4 menu cursor, 5 map walk.
uint32_t NavigationKind();
// Whether the world-map menu's Settings row has the focus.
bool MenuFocus();
}  // namespace NetplayUiTesting
