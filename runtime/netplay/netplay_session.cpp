// Stand-in until LAN play lands (see netplay_session.h).
#include "runtime/netplay/netplay_session.h"

#include <optional>
#include <string>
#include <utility>

#include "runtime/cpu/stand_in_log.h"
#include "runtime/netplay/netplay_session_testing.h"

namespace {
std::optional<NetplayStandIn::PendingSession> g_pending;
std::optional<NetplaySession::Config> g_environment;
NetplaySession::StallHandler g_stallHandler = nullptr;
}  // namespace

namespace NetplaySession {
bool LoadConfigFromEnvironment(Config& config) {
  StandInLog::Record("NetplaySession::LoadConfigFromEnvironment");
  if (!g_environment) return false;
  config = *g_environment;
  return true;
}

void Start(const Config& config) {
  StandInLog::Record("NetplaySession::Start session=" + std::to_string(config.sessionId) +
                     " autopilot=" + std::to_string(config.autopilot) + " file=" + std::to_string(config.file));
}

bool Active() {
  StandInLog::Record("NetplaySession::Active");
  return false;
}

void SetStallHandler(StallHandler handler) {
  g_stallHandler = handler;
  StandInLog::Record("NetplaySession::SetStallHandler");
}
}  // namespace NetplaySession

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
void SetEnvironmentSession(std::optional<NetplaySession::Config> config) { g_environment = std::move(config); }
NetplaySession::StallHandler StallHandler() { return g_stallHandler; }
}  // namespace NetplayStandIn
