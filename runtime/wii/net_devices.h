// The IOS network devices a Wii title opens, and which device a network
// descriptor names.
//
// Stand-in until the IOS network device table lands: GetDeviceKind knows
// only the descriptors given to StandInAddNetworkDevice (tests), and records
// each lookup in StandInLog (runtime/cpu/stand_in_log.h).
#pragma once

#include <cstdint>
#include <optional>

namespace NetworkHle {

enum class DeviceKind : int32_t {
  kKdRequest = 0,  // "/dev/net/kd/request"
  kKdTime = 1,     // "/dev/net/kd/time"
  kNcdManage = 2,  // "/dev/net/ncd/manage"
  kIpTop = 3,      // "/dev/net/ip/top"
  kSsl = 4,        // "/dev/net/ssl"
};

// The kind of an open network descriptor; empty for any other descriptor.
std::optional<DeviceKind> GetDeviceKind(int32_t fd);

// Stand-in only: makes `fd` an open descriptor of `kind` (nullopt: closed).
void StandInSetNetworkDevice(int32_t fd, std::optional<DeviceKind> kind);

}  // namespace NetworkHle
