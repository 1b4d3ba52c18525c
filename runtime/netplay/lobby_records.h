// What the LAN lobby hands to its callers: the snapshot the LAN menu draws
// (phase, rooms found, the room's members) and the session plan that every
// device restarts into.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace NetplayLobby {

enum class Phase : uint32_t {
  Idle = 0,          // lobby stopped
  Hosting = 1,       // this device hosts a room that accepts players
  Browsing = 2,      // looking for rooms
  Joining = 3,       // asking a host to be let in
  InRoom = 4,        // member of a room
  Transferring = 5,  // save transfer: the host sends, a member receives
  Restarting = 6,    // everyone is ready; the session plan can be taken
  Message = 7,       // stopped with a text for the user
};

struct Member {
  uint8_t slot = 0;  // 0 = host
  std::string name;
  bool operator==(const Member&) const = default;
};

// One room found while browsing.
struct Room {
  uint64_t id = 0;
  std::string name;
  std::string hostName;
  uint8_t maxPlayers = 0;
  uint8_t people = 0;  // host included
  // Where its announcement came from, "a.b.c.d:port".
  std::string address;
  uint8_t viaTailscale = 0;
  // Full or no longer open: cannot be joined.
  uint8_t closed = 0;
  bool operator==(const Room&) const = default;
};

// A copy of the lobby's state, taken under its lock.
struct Snapshot {
  uint32_t phase = static_cast<uint32_t>(Phase::Idle);
  std::string message;
  std::string roomName;
  uint8_t maxPlayers = 0;
  uint8_t mySlot = 0;
  std::vector<Member> members;  // sorted by slot, host first
  std::vector<Room> rooms;      // most recently first-heard room first
};

// The session every device of a room restarts into. A default-constructed
// plan is the empty plan (input delay 3, everything else empty or 0).
struct Plan {
  uint64_t id = 0;  // random, odd, never 0
  uint8_t slot = 0;
  uint8_t players = 0;
  uint32_t delay = 3;  // input delay in frames
  // On a member the host's lobby address "a.b.c.d:port"; empty on the host.
  std::string host;
  int32_t file = 0;
  std::vector<std::string> names;  // by slot, host first
  // NAND-relative path -> content of each save file the host sent.
  std::map<std::string, std::vector<uint8_t>> files;
  bool operator==(const Plan&) const = default;
};

}  // namespace NetplayLobby
