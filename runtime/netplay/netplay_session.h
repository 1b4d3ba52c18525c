// A lockstep LAN session between two to four copies of the program. Every
// copy runs the guest in deterministic mode and, at every retrace, hands the
// guest the same Wii-remote input of all players: each player's local input
// is delayed by a fixed number of frames, sent to the others over UDP
// ("VXPN" packets, session_packet.h), and a frame does not start until every
// player's input for it has arrived. Slot 0 is the host; guests talk only to
// the host, which relays. Every packet also carries a hash of a slice of
// guest memory, so machines that drift apart are detected and reported.
//
// A session starts only at process start (from the restart hand-over file or
// "HALVQ_NETPLAY") and, with its network thread, lives until the process
// ends. Lines go to standard error with the tag "[runtime] netplay: ".
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace NetplaySession {

// The longest input delay a session runs with. A frame's input is stored up
// to a delay ahead of the frame being played and received up to 255 frames
// either side of it, and the rings hold 512 frames: a longer delay would let
// a new frame overwrite one a peer still asks for. Every road in (the session
// file, "HALVQ_NETPLAY", Start) refuses longer ones.
inline constexpr uint32_t kMaxInputDelayFrames = 255;

struct Config {
  uint64_t sessionId = 0;
  uint8_t slot = 0;  // 0 is the host
  uint8_t playerCount = 2;
  uint32_t inputDelayFrames = 3;
  // 0 lets the session choose (52130 for the host, any free port otherwise).
  uint16_t port = 0;
  std::string host;  // the host's address or name, for guests
  // Presses buttons for player 0 to walk a title's start menus.
  bool autopilot = false;
  int32_t file = 0;  // the save file the autopilot picks
};

struct Status {
  bool active = false;
  uint8_t slot = 0;
  uint8_t players = 0;
  uint32_t frame = 0;            // the frame the game last asked for
  int32_t waitingFor = -1;       // the slot a frame waits for, -1 none
  uint32_t waitedMs = 0;         // only while waiting
  uint32_t desyncFrame = 0;      // the earliest frame known to differ, 0 none
  int32_t lostPlayer = -1;       // a slot not heard for over 12 s, -1 none
  std::array<uint32_t, 4> roundTripMs{};  // per peer record, 0 until measured
};

// The settings text of "HALVQ_NETPLAY": items "key=value" separated by ";"
// (keys id, slot, players, delay, port, host, autopilot, file). None when
// malformed.
std::optional<Config> ParseConfig(std::string_view text);
// Reads "HALVQ_NETPLAY"; unset or empty gives false silently, malformed
// settings give false and one line.
bool LoadConfigFromEnvironment(Config& config);
// Starts the process's one session: resolves the host, opens the UDP port,
// switches deterministic timing on, installs the frame source and starts the
// network thread. False (logged, no session) when the host cannot be
// resolved or no port opened. With a session already running: true, and the
// new settings are not looked at. An input delay of 0 or above
// kMaxInputDelayFrames is refused (one line, no session). Main thread only.
bool Start(const Config& config);
// A session was started.
bool Active();
// Called, with the session unlocked, on every wait round once a frame has
// waited more than 1 s (the LAN menu keeps the window alive with it).
using StallHandler = void (*)();
void SetStallHandler(StallHandler handler);
StallHandler GetStallHandler();
// A copy taken under the session's lock; the inactive default without one.
Status GetStatus();

}  // namespace NetplaySession
