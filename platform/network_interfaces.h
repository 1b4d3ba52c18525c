// The machine's IPv4 interface addresses and the name it goes by on the
// network, for LAN play.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/status.h"

namespace platform {

// One IPv4 address of one interface, host byte order.
struct Ipv4InterfaceAddress {
  uint32_t ip = 0;
  // Length of the on-link prefix (the leading one bits of the netmask).
  uint8_t prefixLength = 0;
  // The interface is administratively up and has a working link.
  bool up = false;
  // The software loopback interface.
  bool loopback = false;
};

// Every IPv4 address of every interface, in the order the system lists them.
[[nodiscard]] Status Ipv4InterfaceAddresses(std::vector<Ipv4InterfaceAddress>& addresses);

// The machine's host name, as the system reports it.
[[nodiscard]] Status HostName(std::string& name);

}  // namespace platform
