// Stand-in until the retrace work lands: the retraces the title waited for
// (retrace_stand_in.cpp).
#pragma once

#include <cstdint>

namespace synthetic_title {
uint32_t RetraceCount();
}  // namespace synthetic_title
