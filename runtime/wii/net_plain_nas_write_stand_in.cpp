// Stand-in until the SSL device declares the hold-back (see the header).
#include "runtime/wii/net_plain_nas_write_stand_in.h"

#include <string>

#include "runtime/cpu/stand_in_log.h"

namespace NetworkHle {

int32_t PreparePlainNasTcpWrite(WiiSocket& socket, const uint8_t*, uint32_t length, std::vector<uint8_t>&) {
  StandInLog::Record("NetworkHle::PreparePlainNasTcpWrite " + std::to_string(&socket - g_sockets.data()) + " " +
                     std::to_string(length));
  return 0;
}

}  // namespace NetworkHle
