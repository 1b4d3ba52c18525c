#include "runtime/video/tev_stand_ins.h"

#include "runtime/cpu/stand_in_log.h"

TevStandIns g_tevStandIns;
uint32_t g_gxFrameCount = 0;
bool g_qlnEaselDlActive = false;

bool QlnDumpFrame() {
  StandInLog::Record("QlnDumpFrame");
  return g_tevStandIns.dumpFrame;
}

void AssertKvrzOffscreenScreenBypass() { StandInLog::Record("AssertKvrzOffscreenScreenBypass"); }
