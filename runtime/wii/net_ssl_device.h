// The SSL device's sessions, as far as the socket table needs them.
//
// Stand-in until the SSL device lands: there are no sessions; the call is
// only recorded in StandInLog (runtime/cpu/stand_in_log.h). The real one
// clears (ClearSslSession) every session in use that names the slot.
#pragma once

#include <cstdint>

namespace NetworkHle {

// Releases every SSL session bound to guest socket `slot`.
void ReleaseSslSessionsBoundTo(uint32_t slot);

}  // namespace NetworkHle
