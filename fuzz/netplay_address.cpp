// Address texts as a user types them (the LAN page, hosts.txt) or a peer
// passes them on: the strict parse must never read past the text, and what it
// accepts must print and parse back to the same address.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "runtime/netplay/netplay_transport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  Netplay::Address address{0xDEADBEEF, 1};
  if (Netplay::ParseAddress(text, 52130, address)) {
    if (address.ip == 0 || address.port == 0) __builtin_trap();
    Netplay::Address again;
    if (!Netplay::ParseAddress(Netplay::ToString(address), 7, again) || !(again == address)) __builtin_trap();
  }
  return 0;
}
