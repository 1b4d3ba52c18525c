// The socket commands of "/dev/net/ip/top": ioctls with one input and one
// output buffer, and ioctlvs with vector lists.
//
// Stand-in until the IP device's socket commands land: both handlers only
// record their call in StandInLog (runtime/cpu/stand_in_log.h) and answer
// -1 (the console's generic failure).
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
