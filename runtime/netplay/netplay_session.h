// Starting a LAN-play session: its settings, where a pending one comes from
// (the hand-over file of a restart, or the environment) and the start itself.
//
// Stand-in until LAN play lands: nothing is ever pending and Start starts
// nothing; every call is recorded in StandInLog (runtime/cpu/stand_in_log.h),
// and tests script the answers with netplay_session_testing.h. Main thread
// only.
#pragma once

#include <cstdint>
#include <string>

namespace NetplaySession {

struct Config {
  uint64_t sessionId = 0;
  uint8_t slot = 0;
  uint8_t playerCount = 2;
  uint32_t inputDelayFrames = 3;
  // 0 lets the session choose (52130 for slot 0, any free port otherwise).
  uint16_t port = 0;
  std::string host;
  uint8_t autopilot = 0;
  int32_t file = 0;
};

// Fills `config` from the "HALVQ_NETPLAY" environment variable; true when it
// is set, not empty and well formed.
bool LoadConfigFromEnvironment(Config& config);
// Creates the session, switches deterministic timing on and starts its
// network thread.
void Start(const Config& config);
// True while a LAN session runs (never, in the stand-in).
bool Active();
// The function that runs while a frame waits for a remote player.
using StallHandler = void (*)();
void SetStallHandler(StallHandler handler);

}  // namespace NetplaySession

namespace NetplayStart {
// Reads and deletes the session hand-over file; true, with `config` and
// `file` filled, when a fresh one was there.
bool TakePendingSession(NetplaySession::Config& config, int& file);
}  // namespace NetplayStart
