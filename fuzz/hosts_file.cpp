// hosts.txt as any user or program may leave it, and the Tailscale client's
// status text as any client version may print it: the readers must take any
// bytes, keep their own rules, and what they give back must survive a round
// through the writer.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/netplay/known_devices.h"

namespace {
void Require(bool condition) {
  if (!condition) __builtin_trap();
}
bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace NetplayLobby;
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  const std::vector<std::string> entries = ParseHostsText(text);
  for (const std::string& entry : entries) {
    Require(!entry.empty());
    Require(entry.front() != '#');
    Require(!IsBlank(entry.back()));
    Require(entry.find('\n') == std::string::npos);
  }
  Require(ParseHostsText(HostsText(entries)) == entries);

  for (const Netplay::Address& peer : TailscalePeerAddresses(text)) {
    Require(peer.ip != 0);
    Require(peer.port != 0);
  }
  return 0;
}
