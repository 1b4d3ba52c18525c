// Stand-in until the SSL device lands (see net_ssl_device.h).
#include "runtime/wii/net_ssl_device.h"

#include <string>

#include "runtime/cpu/stand_in_log.h"

namespace NetworkHle {

void ReleaseSslSessionsBoundTo(uint32_t slot) {
  StandInLog::Record("NetworkHle::ReleaseSslSessionsBoundTo " + std::to_string(slot));
}

int32_t HandleSslIoctlv(uint32_t command, const std::vector<RuntimeHle::IoVector>&,
                        const std::vector<RuntimeHle::IoVector>&) {
  StandInLog::Record("NetworkHle::HandleSslIoctlv " + std::to_string(command));
  return 0;
}

}  // namespace NetworkHle
