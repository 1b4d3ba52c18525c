/*
 * Reports display timing as unavailable, after resetting the caller's result.
 */
#include "platform/display_timing.h"

namespace platform {

uint32_t QueryDisplayTiming(DisplayTiming& timing) {
  timing = DisplayTiming{};
  return kDisplayTimingUnavailable;
}

}  // namespace platform
