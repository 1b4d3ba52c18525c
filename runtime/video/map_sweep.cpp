/*
 * Defines the dump switch as off and a tick that ignores its arguments.
 */
#include "runtime/video/map_sweep.h"

bool g_qlnSweepDump = false;

namespace QlnMapSweep {
void Tick(CpuContext*, uint32_t) {}
}  // namespace QlnMapSweep
