// The session hand-over file as anything may leave it in the user-data folder:
// the reader must take any bytes, accept only settings a session can run
// with, and what it accepts must survive a round through the writer. The
// writer in turn takes names and a host text of any bytes (a member's name
// comes from the network) and still writes a file that reads back. The host
// marker beside it likewise: any bytes read as a state or as none, and a
// state it reads, or any state at all, reads back the same after writing.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "runtime/netplay/netplay_start.h"

namespace {
void Require(bool condition) {
  if (!condition) __builtin_trap();
}
std::string WithoutCarriageReturns(std::string text) {
  for (char& c : text) {
    if (c == '\r') c = ' ';
  }
  return text;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace NetplayStart;
  constexpr int64_t kNow = 1'700'000'000;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  {
    const std::optional<SaveState> noted = ReadHostMarker(text);
    if (noted) Require(ReadHostMarker(FormatHostMarker(noted)) == noted);
    Require(!ReadHostMarker(FormatHostMarker(std::nullopt)));
    // A state of any size and hash: the input's first bytes.
    SaveState any{.present = true};
    if (size > 0) std::memcpy(&any.size, data, std::min(size, sizeof any.size));
    if (size > sizeof any.size) {
      std::memcpy(&any.hash, data + sizeof any.size, std::min(size - sizeof any.size, sizeof any.hash));
    }
    Require(ReadHostMarker(FormatHostMarker(any)) == any);
  }
  SessionFileContents contents;
  std::string reason;
  {
    NetplayLobby::Plan named;
    named.id = 1;
    named.slot = 1;
    named.players = 2;
    named.host = "h" + std::string(text);
    named.names = {std::string(text), "x"};
    Require(ReadSessionFile(FormatSessionFile(named, kNow), kNow, contents, reason) == SessionFileVerdict::kValid);
    Require(contents.names.size() == 2 && contents.names[1] == "x");
  }
  const SessionFileVerdict verdict = ReadSessionFile(text, kNow, contents, reason);
  Require((verdict == SessionFileVerdict::kValid) == reason.empty());
  if (verdict != SessionFileVerdict::kValid) return 0;

  const NetplaySession::Config& config = contents.config;
  Require(config.sessionId != 0);
  Require(config.playerCount >= 2 && config.playerCount <= 4);
  Require(config.slot < config.playerCount);
  Require(config.inputDelayFrames >= 1 && config.inputDelayFrames < 512);
  Require(config.slot == 0 || !config.host.empty());
  for (const std::string& name : contents.names) Require(name.find('\n') == std::string::npos);

  NetplayLobby::Plan plan;
  plan.id = config.sessionId;
  plan.slot = config.slot;
  plan.players = config.playerCount;
  plan.delay = config.inputDelayFrames;
  plan.host = config.host;
  plan.file = contents.file;
  plan.names = contents.names;
  SessionFileContents again;
  Require(ReadSessionFile(FormatSessionFile(plan, kNow), kNow, again, reason) == SessionFileVerdict::kValid);
  Require(again.config.sessionId == config.sessionId && again.config.slot == config.slot &&
          again.config.playerCount == config.playerCount &&
          again.config.inputDelayFrames == config.inputDelayFrames && again.file == contents.file);
  Require(again.config.host == WithoutCarriageReturns(config.host));
  Require(again.names.size() == contents.names.size());
  for (size_t i = 0; i < again.names.size(); ++i) Require(again.names[i] == WithoutCarriageReturns(contents.names[i]));
  return 0;
}
