// The IOS network devices a Wii title opens: their descriptors, which device
// a descriptor names, and the routing of ioctl and ioctlv requests to each
// device's handler (the KD and network-configuration services, the IP
// device's socket commands, the SSL device).
//
// Network descriptors are numbered from 2000 up, one per open, never reused
// in a process, so they stay far above the NAND file table's numbers. The
// table has its own mutex, held only for lookups and updates, never while a
// handler runs. Everything else runs on the emulation thread.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "runtime/wii/io_vector.h"

namespace NetworkHle {

enum class DeviceKind : int32_t {
  kKdRequest = 0,  // "/dev/net/kd/request"
  kKdTime = 1,     // "/dev/net/kd/time"
  kNcdManage = 2,  // "/dev/net/ncd/manage"
  kIpTop = 3,      // "/dev/net/ip/top"
  kSsl = 4,        // "/dev/net/ssl"
};

constexpr int32_t kFirstNetworkDeviceFd = 2000;
// Results of the routing itself; the handlers add their own.
constexpr int32_t kNetworkNotADevice = -101;
constexpr int32_t kNetworkBadVectors = -28;
constexpr uint32_t kNetworkMaxVectors = 32;

// The kind of an open network descriptor; empty for any other descriptor.
std::optional<DeviceKind> GetDeviceKind(int32_t fd);

// The KD request device's dispatch over vectors: HandleKdIoctl with the
// first output vector (none: address and length 0). Always 0.
int32_t HandleKdIoctlv(uint32_t command, const std::vector<RuntimeHle::IoVector>& inputs,
                       const std::vector<RuntimeHle::IoVector>& outputs);

// Whether the active product is the one served as the Rustwheel
// distribution (product kind 1); never in this port.
bool RustWheelProfileActive();

// Tests only: an empty table, the next descriptor 2000 again, and the
// "networking is disabled" line not yet printed.
void ResetNetworkDevicesForTesting();

}  // namespace NetworkHle

// A descriptor (2000 and up) for one of the five device paths; 0 for any
// other path, and for "/dev/net/ip/top" and "/dev/net/ssl" while "[network]
// enabled" is false in Config.toml (the first such refusal says so once);
// -101 for a null path.
int32_t Network_HLE_OpenDevice(const char* path);
bool Network_HLE_IsFd(int32_t fd);
// 0 after forgetting a network descriptor (its sockets stay open); -101 for
// any other descriptor.
int32_t Network_HLE_Close(int32_t fd);
// The device's answer: -101 for a descriptor that is not a network one. The
// KD request device answers 0 (its result word goes to the output), the
// configuration and SSL devices take ioctlv only and answer 0 doing nothing.
int32_t Network_HLE_Ioctl(int32_t fd, uint32_t command, uint32_t input, uint32_t inputLength, uint32_t output,
                          uint32_t outputLength);
// -101 for a descriptor that is not a network one, -28 for more than 32
// vectors or a vector array that is not wholly guest memory; the vectors are
// then split into the inputs (the first `inputCount`) and the outputs. A
// fault reading an array that guest memory claimed to hold propagates as
// Memory::AccessViolation.
int32_t Network_HLE_Ioctlv(int32_t fd, uint32_t command, uint32_t inputCount, uint32_t outputCount,
                           uint32_t vectors);
