// The "HALVQ_NETPLAY" settings text: any text is accepted or refused, never a
// crash, and what is accepted is a session the program can run.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string_view>

#include "runtime/netplay/netplay_session.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::optional<NetplaySession::Config> config = NetplaySession::ParseConfig(text);
  if (!config) return 0;
  const bool usable = config->sessionId != 0 && config->playerCount >= 2 && config->playerCount <= 4 &&
                      config->slot < config->playerCount && config->inputDelayFrames >= 1 &&
                      config->inputDelayFrames <= 30 && (config->slot == 0 || !config->host.empty());
  if (!usable) std::abort();
  return 0;
}
