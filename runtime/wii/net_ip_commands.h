// The socket commands of "/dev/net/ip/top": ioctls with one input and one
// output buffer (bind, close, connect, file control, names, options, listen,
// poll, shutdown, socket, the addresses and the last error), and ioctlvs
// with vector lists (receive, send, socket start-up and clean-up, interface
// options). This is the synchronous path: requests that may wait on the
// network are normally finished as deferred work before they get here.
//
// Every guest buffer is checked before it is read or written: a buffer that
// is missing, too short or not wholly in guest memory is answered with the
// request's malformed-request result (-28 for most), and nothing is written.
// Emulation thread only.
#pragma once

#include <cstdint>
#include <vector>

#include "runtime/wii/io_vector.h"

namespace NetworkHle {

int32_t HandleIpTopIoctl(uint32_t command, uint32_t input, uint32_t inputLength, uint32_t output,
                         uint32_t outputLength);
int32_t HandleIpTopIoctlv(uint32_t command, const std::vector<RuntimeHle::IoVector>& inputs,
                          const std::vector<RuntimeHle::IoVector>& outputs);

}  // namespace NetworkHle
