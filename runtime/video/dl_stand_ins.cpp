/*
 * Neither FIFO call touches a FIFO; each formats its name and the guest address as eight hex
 * digits and records that line.
 */
#include "runtime/video/dl_stand_ins.h"

#include <cstdio>

#include "runtime/cpu/stand_in_log.h"

bool g_qlnSweepDump = false;

void GX__GetCPUFifo(uint32_t fifoObject) {
  char text[48];
  std::snprintf(text, sizeof text, "GX__GetCPUFifo 0x%08X", fifoObject);
  StandInLog::Record(text);
}

void GX__SetCPUFifo(uint32_t fifoObject) {
  char text[48];
  std::snprintf(text, sizeof text, "GX__SetCPUFifo 0x%08X", fifoObject);
  StandInLog::Record(text);
}
