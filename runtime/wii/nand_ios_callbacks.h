// The NAND unit's queue of IOS-style guest callbacks, run on the guest
// thread from the alarm-queue processing.
//
// Stand-in until the Wii services land: a queued callback is only recorded in
// StandInLog (runtime/cpu/stand_in_log.h) and never runs.
#pragma once

#include <cstdint>

// Appends the guest callback with its r3 and r4 to the queue.
void NandQueueIosCallback(uint32_t callback, int32_t r3, uint32_t r4);
