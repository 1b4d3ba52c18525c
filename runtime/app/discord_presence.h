// Discord rich presence, spoken directly to a Discord desktop client on this
// machine over its local IPC endpoints ("discord-ipc-0" to "discord-ipc-9"),
// with no Discord library.
//
// One process-wide client behind one mutex; no background thread: every
// connection attempt and write happens inside a call, on the caller's thread.
// A failure is silent and never stops the program; after one, no connection
// is tried for a second. The start-up calls Initialize (unless discord
// `enabled` is false) and Shutdown at the end.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "runtime/app/discord_ipc.h"

namespace DiscordPresence {

// The status shown. An empty text, a time of 0 or less and a party number
// of 0 mean "not set".
struct Activity {
  std::string details{};
  std::string state{};
  std::string largeImageKey{};
  std::string largeImageText{};
  std::string smallImageKey{};
  std::string smallImageText{};
  int64_t startTimestamp = 0;  // seconds since the Unix epoch
  int64_t endTimestamp = 0;
  uint32_t partySize = 0;
  uint32_t partyMax = 0;
};

// Sets the base application identifier (left empty, so presence stays off,
// when not valid), makes the start-up activity (these details, started now),
// drops any override and connects and sends, on a new connection.
void Initialize(std::string_view clientId, std::string_view details);
// Replaces the application identifier for the guest and reconnects with it.
// An invalid identifier is reported on standard error and changes nothing.
void SetClient(std::string_view clientId);
// Replaces and sends the activity, but only while an identifier from
// SetClient is in force; otherwise the activity is dropped.
void SetActivity(Activity activity);
// Back to the start-up identifier and activity, on a new connection.
void Reset();
// Closes the connection; nothing is sent first.
void Shutdown();

// 1 to 32 decimal digits.
bool IsValidClientId(std::string_view clientId);
// The product's own application identifier, a build setting
// (FERROWICK_DISCORD_CLIENT_ID).
std::string_view BuiltInClientId();

// `text` as a JSON string, quotes included, appended to `out`.
void AppendJsonString(std::string& out, std::string_view text);
// The handshake payload: {"v":1,"client_id":"..."}.
std::string HandshakePayload(std::string_view clientId);
// The SET_ACTIVITY command for `activity` from process `pid`.
std::string ActivityPayload(const Activity& activity, uint32_t pid);

// The clocks the client reads and its waits. Null members use the real
// ones; tests replace the table with runtime_hooks::ScopedHooks.
struct Services {
  discord_ipc::Clock clock;
  int64_t (*unixSeconds)() = nullptr;
};

extern constinit Services g_services;

}  // namespace DiscordPresence
