// Stand-in until the disc's guest-callback queue lands: records the calls.
#include "runtime/audio/guest_callback_stand_in.h"

#include <mutex>

namespace {
std::mutex g_mutex;
// Hands out the shared list itself, so callers hold g_mutex while they use it.
std::vector<QueuedGuestCallback>& Calls() {
  static std::vector<QueuedGuestCallback> calls;
  return calls;
}
}  // namespace

void QueueGuestCallback(uint32_t guestAddress, uint32_t r3, uint32_t r4) {
  if (guestAddress == 0) return;
  std::lock_guard<std::mutex> lock(g_mutex);
  Calls().push_back({guestAddress, r3, r4});
}

std::vector<QueuedGuestCallback> GuestCallbackStandInCallsForTesting() {
  std::lock_guard<std::mutex> lock(g_mutex);
  // The copy is made under the lock, so later calls cannot change what the caller received.
  return Calls();
}

void ClearGuestCallbackStandInCallsForTesting() {
  std::lock_guard<std::mutex> lock(g_mutex);
  Calls().clear();
}
