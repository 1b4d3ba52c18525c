// Stand-ins until the retrace clock and frame presentation land: the names
// and declarations the real code will have, each recording its calls in
// StandInLog (runtime/cpu/stand_in_log.h) where the call is an event a test
// orders. Main thread only.
#pragma once

#include <cstdint>

// Records "VI_HLE_SetXfbReady 0x<xfb>".
void VI_HLE_SetXfbReady(uint32_t xfb);
// Records "VI_HLE_PresentFrame <countFrame> <paced>" (0 or 1 each) and, when
// countFrame, counts a presented frame.
void VI_HLE_PresentFrame(bool countFrame, bool paced);
// The frames presented with countFrame so far.
uint32_t QlnPresentedFrames();
// The frame number in "drawdump.txt" of the working directory, read once
// (the first whitespace-separated integer); -1 when the file cannot be
// opened or holds no integer.
int32_t QlnDrawDumpTarget();

namespace CopiesStandInsTesting {
// Sets the presented-frame count.
void SetPresentedFrames(uint32_t frames);
// Reads "drawdump.txt" again at the next use.
void ForgetDrawDumpTarget();
}  // namespace CopiesStandInsTesting
