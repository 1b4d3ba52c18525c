// Stand-ins until the draw dump with its software bounding box and the
// retrace pump of GX__Begin land: the names and declarations the real code
// will have, each recording what it was
// asked (StandInLog, runtime/cpu/stand_in_log.h, except the per-vertex
// bounding-box feed, which keeps only a count and the last position so that
// it costs nothing to play with). Main thread only.
#pragma once

#include <cstdint>

// One submitted position (2 or 3 floats, integer components already scaled).
void QlnBBoxPosition(const float* position, uint32_t count);
struct QlnBBoxStandIn {
  uint64_t calls = 0;
  uint32_t lastCount = 0;
  float last[3] = {};
};
extern QlnBBoxStandIn g_qlnBBoxStandIn;

// GX__Begin's retrace and alarm pump work. Records "GX__Begin pump".
void GxBeginPumpWork();
