// Stand-in until the disc's guest-callback queue lands. Completions that must
// run on the guest thread (here: ARAM and ARQ transfers) are handed to
// QueueGuestCallback, which the disc library will own with this signature;
// until then the calls are only recorded, for the tests. A zero callback is
// dropped, as the real queue drops it.
#pragma once

#include <cstdint>
#include <vector>

void QueueGuestCallback(uint32_t guestAddress, uint32_t r3, uint32_t r4);

struct QueuedGuestCallback {
  uint32_t guestAddress;
  uint32_t r3;
  uint32_t r4;
  bool operator==(const QueuedGuestCallback&) const = default;
};

// What the stand-in was given since the last clear, oldest first.
std::vector<QueuedGuestCallback> GuestCallbackStandInCallsForTesting();
void ClearGuestCallbackStandInCallsForTesting();
