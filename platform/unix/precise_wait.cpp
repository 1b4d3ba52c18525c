#include "platform/precise_wait.h"

#include <immintrin.h>
#include <time.h>

#include <cerrno>

namespace platform {

void SleepUntilMonotonic(int64_t deadlineNs) {
  if (deadlineNs <= 0) {
    return;
  }
  timespec deadline{};
  deadline.tv_sec = static_cast<time_t>(deadlineNs / 1'000'000'000);
  deadline.tv_nsec = static_cast<long>(deadlineNs % 1'000'000'000);
  // An absolute deadline makes resuming after a signal exact: the same call
  // again sleeps only what is left.
  while (::clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &deadline, nullptr) == EINTR) {
  }
}

void SpinPause() { _mm_pause(); }

}  // namespace platform
