// Stand-ins for what the display-list code uses of work not landed yet, at
// the names the real code will have; each records its calls with StandInLog
// (runtime/cpu/stand_in_log.h). Main thread only.
#pragma once

#include <cstdint>

// Stand-in until the GX FIFO replacements land: saves the renderer's CPU
// FIFO object into the guest object. Records "GX__GetCPUFifo 0x<object>".
void GX__GetCPUFifo(uint32_t fifoObject);
// Stand-in until the GX FIFO replacements land: makes the guest object the
// renderer's CPU FIFO. Records "GX__SetCPUFifo 0x<object>".
void GX__SetCPUFifo(uint32_t fifoObject);

// Stand-in until the map-sweep diagnostics land: set by the sweep harness
// for the third sibling's draw dump; never set here.
extern bool g_qlnSweepDump;
