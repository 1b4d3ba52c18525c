// The SSL device's hold-back of an unencrypted authentication request on a
// plain stream socket, as the IP device's send calls it.
//
// Stand-in until the SSL device declares it: always answers 0 ("send the
// guest's data as it is") and records each call in StandInLog
// (runtime/cpu/stand_in_log.h). The real one holds back a "POST /ac "
// request on a stream socket connected to port 80 until it is complete.
#pragma once

#include <cstdint>
#include <vector>

#include "runtime/wii/wii_socket.h"

namespace NetworkHle {

// 0: send the data as it is; 1: held back, send nothing and report the whole
// length as sent; 2: send `replacement` instead.
int32_t PreparePlainNasTcpWrite(WiiSocket& socket, const uint8_t* data, uint32_t length,
                                std::vector<uint8_t>& replacement);

}  // namespace NetworkHle
