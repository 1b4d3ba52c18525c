// The LAN lobby: one process-wide state and one background thread that find
// rooms, let players in, send the host's save to every member and agree on
// the session plan every device restarts into.
//
// A host opens a room on UDP 52130 and answers queries; other devices browse,
// join, receive the save in 1 KiB chunks, confirm it by hash and report
// ready; the host then tells everyone to start and every device takes the
// same plan. Every operation holds the lobby mutex for its whole duration.
#pragma once

#include <cstdint>

#include "runtime/netplay/lobby_records.h"

namespace NetplayLobby {
// Stops any lobby and opens a room for `players` (clamped to 2..4) players;
// `file` is the save-file number carried in the plan.
void Host(uint8_t players, int32_t file);
// Stops any lobby and starts looking for rooms.
void Browse();
// Asks the host of a room found while browsing to let this device in.
void Join(uint64_t roomId);
// Host: builds the plan and starts sending the save to every member.
void Start();
// Stops the lobby (telling the room when it still waits for this device).
void Stop();
// A copy of the state for the menu.
Snapshot Get();
// Once the plan may be taken, copies it and returns true (the lobby keeps
// running); before that returns false and leaves `plan` untouched.
bool TakePlan(Plan& plan);
}  // namespace NetplayLobby
