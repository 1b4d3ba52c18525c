// Stand-ins until display-list recording and display-list calls land: the
// names and declarations the real code will have, each recording what it was
// asked (StandInLog, runtime/cpu/stand_in_log.h). Main thread only.
#pragma once

#include <cstdint>

// The open display-list recording. Never active while this stands in.
struct DlRecordState {
  bool active = false;
  uint32_t base = 0;    // guest address of the list
  uint32_t size = 0;    // capacity in bytes
  uint32_t cursor = 0;  // guest address of the next byte
  uint32_t count = 0;   // bytes recorded
};
extern DlRecordState g_dlRecordState;

// One pipe store into the open recording. Records "WriteDisplayListData <value hex> <size>".
void WriteDisplayListData(uint32_t value, uint32_t size);
// Runs the guest display list at address. Records "GX__CallDisplayList 0x<address> 0x<size>".
void GX__CallDisplayList(uint32_t address, uint32_t size);
