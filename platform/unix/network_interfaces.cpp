#include "platform/network_interfaces.h"

#include <cerrno>
#include <climits>
#include <cstring>

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "platform/unix/unix.h"

namespace platform {
using unix_detail::ErrnoStatus;

namespace {
// Leading one bits of a netmask (host order); a mask with holes counts up to
// its first zero, which is what "on-link prefix" means for it.
uint8_t PrefixLength(uint32_t mask) {
  uint8_t length = 0;
  while (length < 32 && (mask & (0x80000000u >> length)) != 0) ++length;
  return length;
}
}  // namespace

Status Ipv4InterfaceAddresses(std::vector<Ipv4InterfaceAddress>& addresses) {
  addresses.clear();
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return ErrnoStatus("getifaddrs", errno);
  for (const ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
    if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_INET) continue;
    Ipv4InterfaceAddress address;
    sockaddr_in ip{};
    std::memcpy(&ip, entry->ifa_addr, sizeof ip);
    address.ip = ntohl(ip.sin_addr.s_addr);
    if (entry->ifa_netmask != nullptr) {
      sockaddr_in mask{};
      std::memcpy(&mask, entry->ifa_netmask, sizeof mask);
      address.prefixLength = PrefixLength(ntohl(mask.sin_addr.s_addr));
    }
    // IFF_RUNNING is the operational state (carrier), IFF_UP the
    // administrative one; an interface counts as up with both.
    address.up = (entry->ifa_flags & IFF_UP) != 0 && (entry->ifa_flags & IFF_RUNNING) != 0;
    address.loopback = (entry->ifa_flags & IFF_LOOPBACK) != 0;
    addresses.push_back(address);
  }
  ::freeifaddrs(list);
  return Status::Ok();
}

Status HostName(std::string& name) {
  name.clear();
  char buffer[HOST_NAME_MAX + 1] = {};
  if (::gethostname(buffer, sizeof buffer - 1) != 0) return ErrnoStatus("gethostname", errno);
  name = buffer;
  return Status::Ok();
}

}  // namespace platform
