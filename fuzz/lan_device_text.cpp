// A device typed into the overlay's LAN page: any text must be accepted or
// refused with a message, never crash, and what is accepted must be a text
// that the known-device list keeps as it is and that names one host.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "runtime/netplay/known_devices.h"
#include "runtime/netplay/netplay_transport.h"
#include "runtime/ui/lan_play_page.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string typed(reinterpret_cast<const char*>(data), size);
  const settings_overlay::DeviceTextCheck check = settings_overlay::CheckDeviceText(typed);
  if (!check.problem.empty()) return 0;
  const std::string_view text = check.text;
  if (text.empty() || text.size() > NetplayLobby::kMaxKnownDeviceText || text.front() == '#') std::abort();
  for (char c : text) {
    const bool allowed = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-' ||
                         c == '.' || c == ':';
    if (!allowed) std::abort();
  }
  // Digits and dots only before the port: it must be a whole address.
  const std::string_view host = text.substr(0, text.find(':'));
  if (host.find_first_not_of("0123456789.") == std::string_view::npos) {
    Netplay::Address address;
    if (!Netplay::ParseAddress(text, 52130, address)) std::abort();
  }
  return 0;
}
