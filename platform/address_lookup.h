// The host resolver's name-and-service lookup (getaddrinfo), for layers that
// mirror another system's socket API. Numbers follow platform/socket.h:
// families 2 (IPv4) and 23 (IPv6), the usual socket types and protocols, and
// the Windows flag bits (1 passive, 2 canonical name, 4 numeric host,
// 8 numeric service, 0x100 all, 0x400 address configuration, 0x800 mapped
// IPv4). May block for as long as the resolver takes; safe on any thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/udp_socket.h"

namespace platform {

struct AddressLookupHints {
  int flags = 0;
  int family = 0;  // 0: any
  int socketType = 0;
  int protocol = 0;
};

struct AddressLookupEntry {
  int flags = 0;
  int family = 0;  // 2, 23, or the host's own number for another family
  int socketType = 0;
  int protocol = 0;
  bool hasAddress = false;
  uint32_t addressLength = 0;  // the host's socket-address length
  Ipv4Endpoint ipv4;           // for family 2 with an address
};

// Every entry the resolver gives, in its order; 0, or the resolver's error
// code (never 0; entries left empty). An empty node or service is left out
// of the lookup. Flag bits this host does not know refuse the lookup.
int LookUpAddresses(const std::string& node, const std::string& service, const AddressLookupHints& hints,
                    std::vector<AddressLookupEntry>& entries);

}  // namespace platform
