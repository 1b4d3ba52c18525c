/*
 * Resolves a node and service name with getaddrinfo for callers that use Windows numbers for flags
 * and address families. The request is translated to this host's values before the call, and each
 * result is translated back. Socket type and protocol pass through unchanged, and the return value
 * is 0 or an EAI code.
 */
#include "platform/address_lookup.h"

#include <memory>

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

namespace platform {
namespace {

struct FlagPair {
  int windows;
  int host;
};
constexpr FlagPair kFlags[] = {
    {0x1, AI_PASSIVE}, {0x2, AI_CANONNAME}, {0x4, AI_NUMERICHOST}, {0x8, AI_NUMERICSERV},
    {0x100, AI_ALL},   {0x400, AI_ADDRCONFIG}, {0x800, AI_V4MAPPED},
};

// Fails when a bit outside the table is set: 0x401 becomes AI_PASSIVE | AI_ADDRCONFIG, while 0x10
// makes the lookup answer EAI_BADFLAGS.
bool HostFlags(int flags, int& host) {
  host = 0;
  int known = 0;
  for (const FlagPair& pair : kFlags) {
    known |= pair.windows;
    if ((flags & pair.windows) != 0) host |= pair.host;
  }
  return (flags & ~known) == 0;
}

int FlagsFromHost(int host) {
  int flags = 0;
  for (const FlagPair& pair : kFlags) {
    if ((host & pair.host) != 0) flags |= pair.windows;
  }
  return flags;
}

// Windows numbers IPv6 as 23 where Linux uses 10; a family other than these two keeps the host's
// number.
int FamilyFromHost(int family) {
  if (family == AF_INET) return 2;
  if (family == AF_INET6) return 23;
  return family;
}

}  // namespace

int LookUpAddresses(const std::string& node, const std::string& service, const AddressLookupHints& hints,
                    std::vector<AddressLookupEntry>& entries) {
  entries.clear();
  addrinfo host{};
  if (!HostFlags(hints.flags, host.ai_flags)) return EAI_BADFLAGS;
  switch (hints.family) {
    case 0: host.ai_family = AF_UNSPEC; break;
    case 2: host.ai_family = AF_INET; break;
    case 23: host.ai_family = AF_INET6; break;
    default: return EAI_FAMILY;
  }
  host.ai_socktype = hints.socketType;
  host.ai_protocol = hints.protocol;
  addrinfo* results = nullptr;
  const int code =
      ::getaddrinfo(node.empty() ? nullptr : node.c_str(), service.empty() ? nullptr : service.c_str(), &host, &results);
  if (code != 0) {
    if (results != nullptr) ::freeaddrinfo(results);
    return code;
  }
  // Owns the list from here on, so it is freed even if growing `entries` throws.
  const std::unique_ptr<addrinfo, void (*)(addrinfo*)> owned(results, ::freeaddrinfo);
  for (const addrinfo* at = results; at != nullptr; at = at->ai_next) {
    AddressLookupEntry entry;
    entry.flags = FlagsFromHost(at->ai_flags);
    entry.family = FamilyFromHost(at->ai_family);
    entry.socketType = at->ai_socktype;
    entry.protocol = at->ai_protocol;
    entry.hasAddress = at->ai_addr != nullptr;
    entry.addressLength = static_cast<uint32_t>(at->ai_addrlen);
    // The length is checked before the cast; entries of other families keep their default `ipv4`.
    if (entry.hasAddress && at->ai_family == AF_INET && at->ai_addrlen >= sizeof(sockaddr_in)) {
      const auto* address = reinterpret_cast<const sockaddr_in*>(at->ai_addr);
      entry.ipv4 = {ntohl(address->sin_addr.s_addr), ntohs(address->sin_port)};
    }
    entries.push_back(entry);
  }
  return 0;
}

}  // namespace platform
