// For tests only; the program never includes this header.
#pragma once

#include <cstdint>

namespace NetworkHleTesting {

// The host UTC clock the KD time device reads (whole seconds); null puts the
// host clock back.
using UtcSecondsSource = int64_t (*)();
void SetKdUtcSecondsSource(UtcSecondsSource source);

// Back to the state of a new process: no offset, no RTC reading, handshake
// at its start.
void ResetKdState();

}  // namespace NetworkHleTesting
