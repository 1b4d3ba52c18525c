// Stand-in until the IOS network device table lands (see net_devices.h).
#include "runtime/wii/net_devices.h"

#include <map>
#include <mutex>
#include <string>

#include "runtime/cpu/stand_in_log.h"

namespace NetworkHle {
namespace {
std::mutex g_standInMutex;
std::map<int32_t, DeviceKind>& StandInDevices() {
  static std::map<int32_t, DeviceKind> devices;
  return devices;
}
}  // namespace

std::optional<DeviceKind> GetDeviceKind(int32_t fd) {
  StandInLog::Record("NetworkHle::GetDeviceKind " + std::to_string(fd));
  std::lock_guard lock(g_standInMutex);
  const auto it = StandInDevices().find(fd);
  if (it == StandInDevices().end()) return std::nullopt;
  return it->second;
}

void StandInSetNetworkDevice(int32_t fd, std::optional<DeviceKind> kind) {
  std::lock_guard lock(g_standInMutex);
  if (kind) {
    StandInDevices()[fd] = *kind;
  } else {
    StandInDevices().erase(fd);
  }
}

}  // namespace NetworkHle
