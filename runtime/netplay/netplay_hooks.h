// What LAN play asks of code above it: the game's menus, answered by the
// settings and layout UI (runtime/ui/game_menus.h). See runtime/cpu/hooks.h
// for how such tables are filled.
#pragma once

#include <cstdint>

#include "runtime/cpu/hooks.h"

struct NetplayHooks {
  // The menus the session's autopilot follows. A null member answers as when
  // no such menu shows: state 0, not settled, cursor 0, not waiting, scene
  // 0xFFFF (no scene).
  int (*selectPlayersState)() = nullptr;
  bool (*selectPlayersSettled)() = nullptr;
  int (*selectPlayersCursor)() = nullptr;
  bool (*fileSelectWaiting)() = nullptr;
  int (*fileSelectCursor)() = nullptr;
  uint16_t (*currentScene)() = nullptr;
};

extern constinit NetplayHooks g_netplayHooks;
