// Stand-in until the SSL device lands (see net_ssl_device.h).
#include "runtime/wii/net_ssl_device.h"

#include <string>

#include "runtime/cpu/stand_in_log.h"

namespace NetworkHle {

void ReleaseSslSessionsBoundTo(uint32_t slot) {
  StandInLog::Record("NetworkHle::ReleaseSslSessionsBoundTo " + std::to_string(slot));
}

}  // namespace NetworkHle
