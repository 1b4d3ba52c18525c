// Stand-in until the IP device's socket commands land (see net_ip_commands.h).
#include "runtime/wii/net_ip_commands.h"

#include <string>

#include "runtime/cpu/stand_in_log.h"

namespace NetworkHle {

int32_t HandleIpTopIoctl(uint32_t command, uint32_t, uint32_t, uint32_t, uint32_t) {
  StandInLog::Record("NetworkHle::HandleIpTopIoctl " + std::to_string(command));
  return -1;
}

int32_t HandleIpTopIoctlv(uint32_t command, const std::vector<RuntimeHle::IoVector>&,
                          const std::vector<RuntimeHle::IoVector>&) {
  StandInLog::Record("NetworkHle::HandleIpTopIoctlv " + std::to_string(command));
  return -1;
}

}  // namespace NetworkHle
