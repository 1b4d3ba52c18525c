// Stand-in until the session hand-over lands (see netplay_start.h).
#include "runtime/netplay/netplay_start.h"

#include <optional>
#include <utility>

#include "runtime/cpu/stand_in_log.h"
#include "runtime/netplay/netplay_start_testing.h"

namespace {
std::optional<NetplayStandIn::PendingSession> g_pending;
}  // namespace

namespace NetplayStart {
bool TakePendingSession(NetplaySession::Config& config, int& file) {
  StandInLog::Record("NetplayStart::TakePendingSession");
  if (!g_pending) return false;
  config = g_pending->config;
  file = g_pending->file;
  return true;
}
}  // namespace NetplayStart

namespace NetplayStandIn {
void SetPendingSession(std::optional<PendingSession> pending) { g_pending = std::move(pending); }
}  // namespace NetplayStandIn
