// For tests only; the program never includes this header.
#pragma once

#include "runtime/wii/net_name_resolution.h"

namespace NetworkHleTesting {

// Puts `resolver` in place of the host resolver for the object's lifetime;
// lookup threads started meanwhile may call it from their own threads.
class ScopedDnsResolver {
 public:
  explicit ScopedDnsResolver(NetworkHle::DnsResolver resolver);
  ~ScopedDnsResolver();
  ScopedDnsResolver(const ScopedDnsResolver&) = delete;
  ScopedDnsResolver& operator=(const ScopedDnsResolver&) = delete;

 private:
  NetworkHle::DnsResolver previous_;
};

}  // namespace NetworkHleTesting
