// The SSL device's sessions, as far as the socket table needs them.
//
// Stand-in until the SSL device lands: there are no sessions; each call is
// only recorded in StandInLog (runtime/cpu/stand_in_log.h). The real
// release clears (ClearSslSession) every session in use that names the slot.
#pragma once

#include <cstdint>
#include <vector>

#include "runtime/wii/io_vector.h"

namespace NetworkHle {

// Releases every SSL session bound to guest socket `slot`.
void ReleaseSslSessionsBoundTo(uint32_t slot);

// A request to "/dev/net/ssl". Always 0: the request's result goes into its
// first input vector.
int32_t HandleSslIoctlv(uint32_t command, const std::vector<RuntimeHle::IoVector>& inputs,
                        const std::vector<RuntimeHle::IoVector>& outputs);

}  // namespace NetworkHle
