// Stand-in until the deferred pumps land (retraces, alarms and audio on a
// scratch context, at most once a millisecond): the re-enable pump runs
// nothing yet and only counts its calls, for the tests of the enable state.
#include <atomic>
#include <cstdint>

#include "runtime/os/interrupts.h"
#include "runtime/os/interrupts_testing.h"

namespace {
std::atomic<uint64_t> g_reenablePumpCalls{0};
}  // namespace

void DeliverPendingInterruptsOnEnable() { g_reenablePumpCalls.fetch_add(1, std::memory_order_relaxed); }

uint64_t ReenablePumpStandInCallsForTesting() { return g_reenablePumpCalls.load(std::memory_order_relaxed); }
