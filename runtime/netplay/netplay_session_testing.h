// Scripted answers of the LAN-play stand-in (see netplay_session.h).
#pragma once

#include <optional>

#include "runtime/netplay/netplay_session.h"

namespace NetplayStandIn {
// What TakePendingSession answers from now on: the configuration and file
// number it fills, or none (it returns false). Starts as none.
struct PendingSession {
  NetplaySession::Config config;
  int file = 0;
};
void SetPendingSession(std::optional<PendingSession> pending);
// What LoadConfigFromEnvironment fills, or none (it returns false).
void SetEnvironmentSession(std::optional<NetplaySession::Config> config);
// The handler SetStallHandler was last given (null before).
NetplaySession::StallHandler StallHandler();
}  // namespace NetplayStandIn
