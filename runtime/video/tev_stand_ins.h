// Stand-ins until the draw dump and the copy frame count (QlnDumpFrame,
// g_gxFrameCount, AssertKvrzOffscreenScreenBypass) and the display-list
// recording (g_qlnEaselDlActive) land: the names and declarations the real
// code will have. The functions record their calls in StandInLog
// (runtime/cpu/stand_in_log.h) and answer from g_tevStandIns, which tests set.
// Main thread only.
#pragma once

#include <cstdint>

struct TevStandIns {
  bool dumpFrame = false;
};
extern TevStandIns g_tevStandIns;

// Whether the draw-dump window is open. Records "QlnDumpFrame".
bool QlnDumpFrame();
// Display copies so far.
extern uint32_t g_gxFrameCount;
// The second sibling title's aspect bookkeeping. Records "AssertKvrzOffscreenScreenBypass".
void AssertKvrzOffscreenScreenBypass();
// The third sibling port's host display-list recording; never open in this game.
extern bool g_qlnEaselDlActive;
