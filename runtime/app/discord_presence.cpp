/*
 * Shows one activity at a time in a desktop client, connecting only when there is something to
 * send. Initialize, SetClient, SetActivity and Reset take the mutex, store the wanted identifier
 * or activity, and hand over to helpers that open an endpoint, shake hands, wait for the ready
 * event and write the activity. As the wanted state is stored first, a failed attempt loses
 * nothing: the next call that connects sends what is stored then.
 */
#include "runtime/app/discord_presence.h"

#include <cstdio>
#include <mutex>
#include <optional>
#include <utility>

#include "platform/local_socket.h"
#include "platform/process.h"

#ifndef FERROWICK_DISCORD_CLIENT_ID
#error "FERROWICK_DISCORD_CLIENT_ID is set by runtime/app/CMakeLists.txt"
#endif

namespace DiscordPresence {

constinit Services g_services{};

namespace {
using std::chrono::steady_clock;

// After a failure at 5.0 s, a call at 5.9 s gives up at once and one at 6.0 s tries again; nothing
// retries by itself.
constexpr std::chrono::seconds kRetryDelay{1};
constexpr int kEndpointCount = 10;

// The mutex is not recursive: helpers ending in Locked expect it held, and the functions that lock
// it must not call one another.
struct Client {
  platform::LocalSocket pipe;
  std::mutex mutex;
  bool connected = false;
  bool overrideActive = false;
  std::optional<steady_clock::time_point> lastFailure;
  std::string baseClientId;
  std::string overrideClientId;
  Activity startupActivity;
  Activity currentActivity;
};

Client g_client;

int64_t UnixSeconds() {
  if (g_services.unixSeconds != nullptr) return g_services.unixSeconds();
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

const std::string& ClientIdInForceLocked() {
  return g_client.overrideActive ? g_client.overrideClientId : g_client.baseClientId;
}

void CloseLocked() {
  g_client.pipe.Close();
  g_client.connected = false;
}

// The clock is read after the attempt, so the retry delay counts from its end. CloseLocked alone
// leaves lastFailure untouched, so a deliberate reconnect starts no delay.
void FailLocked() {
  g_client.lastFailure = g_services.clock.Now();
  CloseLocked();
}

bool OpenEndpointLocked() {
  for (int index = 0; index < kEndpointCount; ++index) {
    if (g_client.pipe.Connect("discord-ipc-" + std::to_string(index)).ok()) return true;
  }
  return false;
}

void ReconnectAndSendLocked();

// This and ReconnectAndSendLocked call each other, but the round ends: the second entry finds
// connected set and writes.
void SendActivityLocked() {
  if (!g_client.connected) {
    // Sends the activity itself once the handshake succeeds.
    ReconnectAndSendLocked();
    return;
  }
  if (ClientIdInForceLocked().empty()) return;
  const std::string payload = ActivityPayload(g_client.currentActivity, platform::ProcessId());
  // The client's answer to the activity is not read.
  if (!discord_ipc::WriteFrame(g_client.pipe, discord_ipc::kFrame, payload)) FailLocked();
}

void ReconnectAndSendLocked() {
  const std::string& clientId = ClientIdInForceLocked();
  if (clientId.empty()) return;
  if (!g_client.connected) {
    // At most one attempt a second after a failure: an attempt can cost ten
    // connects and two seconds of waiting.
    if (g_client.lastFailure && g_services.clock.Now() - *g_client.lastFailure < kRetryDelay) return;
    if (!OpenEndpointLocked()) {
      g_client.lastFailure = g_services.clock.Now();
      return;
    }
    // Set before the handshake, or SendActivityLocked below would start another connection; a
    // failure from here on clears it through FailLocked.
    g_client.connected = true;
    g_client.lastFailure.reset();
  }
  if (!discord_ipc::WriteFrame(g_client.pipe, discord_ipc::kHandshake, HandshakePayload(clientId))) {
    FailLocked();
    return;
  }
  const std::optional<std::string> reply = discord_ipc::ReadFrame(g_client.pipe, g_services.clock);
  if (!reply || !discord_ipc::IsReadyEvent(*reply)) {
    FailLocked();
    return;
  }
  SendActivityLocked();
}
}  // namespace

bool IsValidClientId(std::string_view clientId) {
  if (clientId.empty() || clientId.size() > 32) return false;
  for (const char c : clientId) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

std::string_view BuiltInClientId() { return FERROWICK_DISCORD_CLIENT_ID; }

void Initialize(std::string_view clientId, std::string_view details) {
  const std::lock_guard lock(g_client.mutex);
  // With an empty base identifier ReconnectAndSendLocked returns before touching an endpoint, here
  // and after Reset.
  g_client.baseClientId = IsValidClientId(clientId) ? std::string(clientId) : std::string();
  g_client.startupActivity = Activity{};
  g_client.startupActivity.details = std::string(details);
  g_client.startupActivity.startTimestamp = UnixSeconds();
  g_client.overrideActive = false;
  g_client.overrideClientId.clear();
  g_client.currentActivity = g_client.startupActivity;
  // A second call starts over, so the handshake names the new identifier.
  CloseLocked();
  ReconnectAndSendLocked();
}

void SetClient(std::string_view clientId) {
  const std::lock_guard lock(g_client.mutex);
  if (!IsValidClientId(clientId)) {
    std::fputs("[runtime] Ignoring invalid Discord client ID from /dev/dolphin\n", stderr);
    return;
  }
  // Repeating the identifier on a live connection costs no new handshake; without a connection the
  // call goes on and serves as a retry.
  if (clientId == g_client.overrideClientId && g_client.connected) return;
  g_client.overrideActive = true;
  g_client.overrideClientId = std::string(clientId);
  CloseLocked();
  ReconnectAndSendLocked();
}

void SetActivity(Activity activity) {
  const std::lock_guard lock(g_client.mutex);
  if (!g_client.overrideActive) return;
  g_client.currentActivity = std::move(activity);
  SendActivityLocked();
}

void Reset() {
  const std::lock_guard lock(g_client.mutex);
  g_client.overrideActive = false;
  g_client.overrideClientId.clear();
  g_client.currentActivity = g_client.startupActivity;
  CloseLocked();
  ReconnectAndSendLocked();
}

// Identifiers and activities stay stored, so a later SetActivity under an override would connect
// again.
void Shutdown() {
  const std::lock_guard lock(g_client.mutex);
  CloseLocked();
}

}  // namespace DiscordPresence
