#include "runtime/video/gx_bridge_stand_ins.h"

#include <cstdio>

#include "runtime/cpu/stand_in_log.h"

QlnBBoxStandIn g_qlnBBoxStandIn;

void QlnBBoxPosition(const float* position, uint32_t count) {
  ++g_qlnBBoxStandIn.calls;
  g_qlnBBoxStandIn.lastCount = count;
  for (uint32_t i = 0; i < 3; ++i) g_qlnBBoxStandIn.last[i] = i < count ? position[i] : 0.0f;
}

void GxBeginPumpWork() { StandInLog::Record("GX__Begin pump"); }
