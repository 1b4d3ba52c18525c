#include "runtime/cpu/det_clock.h"

#include <cstdio>

namespace DetClock {
void Enable() {
  if (detail::g_enabled) return;
  detail::g_enabled = true;
  std::fprintf(stderr, "[runtime] deterministic timing on: guest clocks run on a virtual timeline\n");
}
}  // namespace DetClock
