/*
 * Formats each request as text in a local buffer and passes it to StandInLog; the recording state
 * is left alone.
 */
#include "runtime/video/gx_bridge_stand_ins.h"

#include <cstdio>

#include "runtime/cpu/stand_in_log.h"

DlRecordState g_dlRecordState;

void WriteDisplayListData(uint32_t value, uint32_t size) {
  char text[64];
  // The longest text takes 40 characters, within the buffer.
  std::snprintf(text, sizeof text, "WriteDisplayListData %X %u", value, size);
  StandInLog::Record(text);
}

void GX__CallDisplayList(uint32_t address, uint32_t size) {
  char text[64];
  std::snprintf(text, sizeof text, "GX__CallDisplayList 0x%08X 0x%X", address, size);
  StandInLog::Record(text);
}
