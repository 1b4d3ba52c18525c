// Stand-ins until the retrace clock and frame presentation land (see
// copies_stand_ins.h).
#include "runtime/video/copies_stand_ins.h"

#include <cstdio>
#include <fstream>

#include "runtime/cpu/stand_in_log.h"

namespace {
// Rises only for presents made with countFrame, and wraps to 0 after 0xFFFFFFFF.
uint32_t g_presentedFrames = 0;
bool g_dumpTargetRead = false;
int32_t g_dumpTarget = -1;
}  // namespace

void VI_HLE_SetXfbReady(uint32_t xfb) {
  char text[48];
  std::snprintf(text, sizeof text, "VI_HLE_SetXfbReady 0x%08X", xfb);
  StandInLog::Record(text);
}

void VI_HLE_PresentFrame(bool countFrame, bool paced) {
  if (countFrame) ++g_presentedFrames;
  char text[48];
  std::snprintf(text, sizeof text, "VI_HLE_PresentFrame %d %d", countFrame ? 1 : 0, paced ? 1 : 0);
  StandInLog::Record(text);
}

uint32_t QlnPresentedFrames() { return g_presentedFrames; }

int32_t QlnDrawDumpTarget() {
  if (!g_dumpTargetRead) {
    // Set before the file is opened, so a missing file is not tried again on each call.
    g_dumpTargetRead = true;
    g_dumpTarget = -1;
    std::ifstream in("drawdump.txt");
    int32_t value = 0;
    // Text such as "abc", or a number too large for int32_t, fails the extraction and leaves -1;
    // "12 34" gives 12.
    if (in && (in >> value)) g_dumpTarget = value;
  }
  return g_dumpTarget;
}

namespace CopiesStandInsTesting {
void SetPresentedFrames(uint32_t frames) { g_presentedFrames = frames; }
// Only the flag is cleared; the next QlnDrawDumpTarget sets the target back to -1 before reading.
void ForgetDrawDumpTarget() { g_dumpTargetRead = false; }
}  // namespace CopiesStandInsTesting
