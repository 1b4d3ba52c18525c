// Scripted answers of the session hand-over stand-in (see netplay_start.h).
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
}  // namespace NetplayStandIn
