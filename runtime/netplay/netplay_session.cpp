#include "runtime/netplay/netplay_session.h"

#include <atomic>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "runtime/cpu/det_clock.h"
#include "runtime/netplay/frame_input.h"
#include "runtime/netplay/lockstep_session.h"

namespace NetplaySession {
namespace {
// Owned for the life of the process; destroyed (its thread stopped and
// joined) only when the process exits normally.
std::unique_ptr<Session> g_session;
std::atomic<bool> g_active{false};
std::atomic<StallHandler> g_stallHandler{nullptr};

// The value of `key` at the start of the text or right after a ";", up to
// the next ";"; empty when the key is missing.
std::string_view Field(std::string_view text, std::string_view key) {
  size_t at = 0;
  while (at <= text.size()) {
    const size_t end = std::min(text.find(';', at), text.size());
    const std::string_view item = text.substr(at, end - at);
    if (item.size() > key.size() && item.substr(0, key.size()) == key && item[key.size()] == '=') {
      return item.substr(key.size() + 1);
    }
    at = end + 1;
  }
  return {};
}

// All digits and within `max`; anything else is malformed. An empty value
// gives `empty`.
bool ReadUnsigned(std::string_view value, uint64_t max, uint64_t empty, uint64_t& out) {
  if (value.empty()) {
    out = empty;
    return true;
  }
  const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), out, 10);
  return error == std::errc{} && end == value.data() + value.size() && out <= max;
}
}  // namespace

std::optional<Config> ParseConfig(std::string_view text) {
  Config config;
  uint64_t id = 0, slot = 0, players = 0, delay = 0, port = 0;
  // Unlike "unparsable reads as 0", a value that is not a number of its
  // field's width is refused: "players=258" must not become 2 players.
  if (!ReadUnsigned(Field(text, "id"), UINT64_MAX, 0, id) || !ReadUnsigned(Field(text, "slot"), 255, 0, slot) ||
      !ReadUnsigned(Field(text, "players"), 255, 2, players) ||
      !ReadUnsigned(Field(text, "delay"), UINT32_MAX, 3, delay) ||
      !ReadUnsigned(Field(text, "port"), 65535, 0, port)) {
    return std::nullopt;
  }
  const std::string_view file = Field(text, "file");
  int32_t fileNumber = 0;
  if (!file.empty()) {
    const auto [end, error] = std::from_chars(file.data(), file.data() + file.size(), fileNumber, 10);
    if (error != std::errc{} || end != file.data() + file.size()) return std::nullopt;
  }
  config.sessionId = id;
  config.slot = static_cast<uint8_t>(slot);
  config.playerCount = static_cast<uint8_t>(players);
  config.inputDelayFrames = static_cast<uint32_t>(delay);
  config.port = static_cast<uint16_t>(port);
  config.host = std::string(Field(text, "host"));
  config.autopilot = Field(text, "autopilot") == "1";
  config.file = fileNumber;
  if (players < 2 || players > 4 || id == 0 || slot >= players || delay == 0 || delay > 30 ||
      (slot != 0 && config.host.empty())) {
    return std::nullopt;
  }
  return config;
}

bool LoadConfigFromEnvironment(Config& config) {
  const char* value = std::getenv("HALVQ_NETPLAY");
  if (value == nullptr || *value == '\0') return false;
  const std::optional<Config> parsed = ParseConfig(value);
  if (!parsed) {
    std::fprintf(stderr, "[runtime] netplay: ignoring malformed session settings '%s'\n", value);
    return false;
  }
  config = *parsed;
  return true;
}

bool Start(const Config& config) {
  if (g_session) return true;
  if (config.inputDelayFrames == 0 || config.inputDelayFrames > kMaxInputDelayFrames) {
    std::fprintf(stderr,
                 "[runtime] netplay: refusing an input delay of %u frames: a session runs with 1 to %u (the input "
                 "rings hold 512 frames)\n",
                 config.inputDelayFrames, kMaxInputDelayFrames);
    return false;
  }
  auto session = std::make_unique<Session>(config, ProgramFrameHooks());
  if (!session->Open()) return false;
  g_session = std::move(session);
  DetClock::Enable();
  Session* live = g_session.get();
  FrameInput::SetSource([live](uint32_t frame, FrameInput::Frame& records) { live->FrameSource(frame, records); });
  // Read before the thread's first hello binds a guest's socket: a guest
  // shows port 0 until then.
  const uint16_t localPort = live->LocalPort();
  g_session->StartNetworkThread();
  g_active = true;
  const std::string host = config.slot != 0 ? Netplay::ToString(g_session->HostAddress()) : std::string();
  std::fprintf(stderr, "[runtime] netplay: session %llu, player %u of %u, input delay %u frames, UDP port %u%s%s\n",
               static_cast<unsigned long long>(config.sessionId), unsigned{config.slot} + 1u,
               unsigned{config.playerCount}, config.inputDelayFrames, unsigned{localPort},
               config.slot != 0 ? ", host " : "", host.c_str());
  return true;
}

bool Active() { return g_active; }

void SetStallHandler(StallHandler handler) { g_stallHandler = handler; }

StallHandler GetStallHandler() { return g_stallHandler; }

Status GetStatus() {
  if (!g_session) return Status{};
  return g_session->GetStatus();
}

}  // namespace NetplaySession
