/*
 * Turns device paths into descriptors and hands each later request to the handler for the device
 * its descriptor names. Opening a path claims a number from IosHandleNumbers and records it with
 * the device kind in one table; closing removes the entry and gives the number back. A request
 * first looks up the kind, which is copied out under the lock, and then runs its handler with the
 * lock released. Vector requests are also checked, read from guest memory and split into inputs
 * and outputs before dispatch.
 */
#include "runtime/wii/net_devices.h"

#include <array>
#include <map>
#include <mutex>
#include <string_view>
#include <utility>

#include "runtime/config/runtime_config_file.h"
#include "runtime/cpu/memory.h"
#include "runtime/os/runtime_product.h"
#include "runtime/wii/ios_handle_numbers.h"
#include "runtime/wii/net_guest_memory.h"
#include "runtime/wii/net_ip_commands.h"
#include "runtime/wii/net_kd_services.h"
#include "runtime/wii/net_ssl_device.h"
#include "runtime/wii/wii_socket.h"

namespace NetworkHle {
namespace {

struct DevicePath {
  std::string_view path;
  DeviceKind kind;
};
constexpr std::array<DevicePath, 5> kDevicePaths{{
    {"/dev/net/kd/request", DeviceKind::kKdRequest},
    {"/dev/net/kd/time", DeviceKind::kKdTime},
    {"/dev/net/ncd/manage", DeviceKind::kNcdManage},
    {"/dev/net/ip/top", DeviceKind::kIpTop},
    {"/dev/net/ssl", DeviceKind::kSsl},
}};

// Guards the table, the next number and the reported flag. It is not recursive and GetDeviceKind
// takes it, so code already holding it must not call GetDeviceKind or Network_HLE_IsFd.
std::mutex g_mutex;
// Made on first use and never destroyed: a request may still arrive while
// the process's static objects are being torn down.
std::map<int32_t, DeviceKind>& Devices() {
  static auto* const devices = new std::map<int32_t, DeviceKind>;
  return *devices;
}
int32_t g_nextDeviceFd = kFirstNetworkDeviceFd;
bool g_disabledReported = false;

// These two kinds alone obey the configuration switch and start the socket runtime; the KD and
// configuration devices open even with networking off.
bool UsesInternet(DeviceKind kind) { return kind == DeviceKind::kIpTop || kind == DeviceKind::kSsl; }

// An absent key counts as enabled.
bool NetworkingDisabled() { return RuntimeConfigFile::Get().network_enabled == false; }

// The empty vector has address 0 and length 0, which WriteReturn and the other guest-memory
// helpers take as no buffer.
RuntimeHle::IoVector FirstOr0(const std::vector<RuntimeHle::IoVector>& vectors) {
  return vectors.empty() ? RuntimeHle::IoVector{} : vectors.front();
}

}  // namespace

// Returns a copy, so a close that comes after the lookup cannot pull the kind from under a request
// being dispatched.
std::optional<DeviceKind> GetDeviceKind(int32_t fd) {
  std::lock_guard lock(g_mutex);
  const auto found = Devices().find(fd);
  if (found == Devices().end()) return std::nullopt;
  return found->second;
}

// The inputs are ignored, and the handler is given just the first output vector.
int32_t HandleKdIoctlv(uint32_t command, const std::vector<RuntimeHle::IoVector>& /*inputs*/,
                       const std::vector<RuntimeHle::IoVector>& outputs) {
  const RuntimeHle::IoVector output = FirstOr0(outputs);
  HandleKdIoctl(command, output.address, output.length);
  return 0;
}

bool RustWheelProfileActive() { return RuntimeProduct::Active().kind == 1; }

void ResetNetworkDevicesForTesting() {
  std::lock_guard lock(g_mutex);
  // The numbers go back before the table is cleared, since its keys are the record of which ones
  // are held.
  for (const auto& entry : Devices()) IosHandleNumbers::Release(entry.first);
  Devices().clear();
  g_nextDeviceFd = kFirstNetworkDeviceFd;
  g_disabledReported = false;
}

}  // namespace NetworkHle

using NetworkHle::DeviceKind;

int32_t Network_HLE_OpenDevice(const char* path) {
  if (path == nullptr) return NetworkHle::kNetworkNotADevice;
  const std::string_view text(path);
  const NetworkHle::DevicePath* match = nullptr;
  for (const NetworkHle::DevicePath& device : NetworkHle::kDevicePaths) {
    if (device.path == text) match = &device;
  }
  // 0 cannot be mistaken for a network descriptor, because those start at 2000.
  if (match == nullptr) return 0;
  // Checked before a number is claimed, so a refused open leaves no entry behind.
  if (NetworkHle::UsesInternet(match->kind)) {
    if (NetworkHle::NetworkingDisabled()) {
      bool first = false;
      {
        std::lock_guard lock(NetworkHle::g_mutex);
        // Sets the flag and yields its old value in one locked step, so of several refused opens
        // just one sees false and prints. The printing itself waits until the lock is dropped.
        first = !std::exchange(NetworkHle::g_disabledReported, true);
      }
      if (first) NetworkHle::NetFail("networking is disabled in Config.toml; online play is unavailable");
      return 0;
    }
    // A library that cannot start shows up in the socket requests, not here.
    NetworkHle::EnsureSocketRuntime();
  }
  // Held across both the claim and the insertion, so no other thread sees the table between the
  // two.
  std::lock_guard lock(NetworkHle::g_mutex);
  // A number an open NAND file or "/dev/sha" context holds is passed over.
  const int32_t fd = IosHandleNumbers::Claim(NetworkHle::g_nextDeviceFd);
  if (fd < 0) {
    NetworkHle::NetFail("no network device numbers left for '%s'", path);
    return NetworkHle::kNetworkNotADevice;
  }
  NetworkHle::Devices().emplace(fd, match->kind);
  return fd;
}

bool Network_HLE_IsFd(int32_t fd) { return NetworkHle::GetDeviceKind(fd).has_value(); }

int32_t Network_HLE_Close(int32_t fd) {
  std::lock_guard lock(NetworkHle::g_mutex);
  // A second close of the same descriptor erases nothing and returns here, so its number is not
  // released twice.
  if (NetworkHle::Devices().erase(fd) == 0) return NetworkHle::kNetworkNotADevice;
  IosHandleNumbers::Release(fd);
  return 0;
}

int32_t Network_HLE_Ioctl(int32_t fd, uint32_t command, uint32_t input, uint32_t inputLength, uint32_t output,
                          uint32_t outputLength) {
  const std::optional<DeviceKind> kind = NetworkHle::GetDeviceKind(fd);
  if (!kind) return NetworkHle::kNetworkNotADevice;
  switch (*kind) {
    case DeviceKind::kKdRequest:
      NetworkHle::HandleKdIoctl(command, output, outputLength);
      return 0;
    case DeviceKind::kKdTime:
      return NetworkHle::HandleKdTimeIoctl(command, input, inputLength, output, outputLength);
    case DeviceKind::kIpTop:
      return NetworkHle::HandleIpTopIoctl(command, input, inputLength, output, outputLength);
    case DeviceKind::kNcdManage:
    case DeviceKind::kSsl:
      return 0;
  }
  return NetworkHle::kNetworkNotADevice;
}

int32_t Network_HLE_Ioctlv(int32_t fd, uint32_t command, uint32_t inputCount, uint32_t outputCount,
                           uint32_t vectors) {
  const std::optional<DeviceKind> kind = NetworkHle::GetDeviceKind(fd);
  if (!kind) return NetworkHle::kNetworkNotADevice;
  // Summed in 64 bits: counts of 0xFFFFFFFF and 2 would wrap to 1 in 32 bits and pass the limit,
  // but here give 4294967297 and are refused.
  const uint64_t total = uint64_t{inputCount} + outputCount;
  if (total > NetworkHle::kNetworkMaxVectors) return NetworkHle::kNetworkBadVectors;
  // Each vector takes 8 bytes, so the largest array is 32 * 8 = 256. With no vectors the address
  // is not looked at. Only the array is checked here, not the buffers its entries point to.
  if (total != 0 && (vectors == 0 || !Memory::Contains(vectors, total * 8))) return NetworkHle::kNetworkBadVectors;
  const std::vector<RuntimeHle::IoVector> all = NetworkHle::ReadVectors(vectors, static_cast<uint32_t>(total));
  // `all` holds `total` entries and inputCount is at most that, so both ranges stay in bounds.
  // With 2 inputs and 3 outputs, entries 0 and 1 are inputs and 2 to 4 outputs.
  const std::vector<RuntimeHle::IoVector> inputs(all.begin(), all.begin() + inputCount);
  const std::vector<RuntimeHle::IoVector> outputs(all.begin() + inputCount, all.end());
  switch (*kind) {
    case DeviceKind::kKdRequest:
      return NetworkHle::HandleKdIoctlv(command, inputs, outputs);
    case DeviceKind::kKdTime: {
      const RuntimeHle::IoVector input = NetworkHle::FirstOr0(inputs);
      const RuntimeHle::IoVector output = NetworkHle::FirstOr0(outputs);
      return NetworkHle::HandleKdTimeIoctl(command, input.address, input.length, output.address, output.length);
    }
    case DeviceKind::kNcdManage:
      NetworkHle::HandleNcdIoctlv(command, outputs);
      return 0;
    case DeviceKind::kIpTop:
      return NetworkHle::HandleIpTopIoctlv(command, inputs, outputs);
    case DeviceKind::kSsl:
      // The SSL device reports through its vectors.
      NetworkHle::HandleSslIoctlv(command, inputs, outputs);
      return 0;
  }
  // Reached only if the stored kind matches none of the cases.
  return NetworkHle::kNetworkNotADevice;
}
