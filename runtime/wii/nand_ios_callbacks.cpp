// Stand-in until the Wii services land (see nand_ios_callbacks.h).
#include "runtime/wii/nand_ios_callbacks.h"

#include <cstdio>

#include "runtime/cpu/stand_in_log.h"

void NandQueueIosCallback(uint32_t callback, int32_t r3, uint32_t r4) {
  char text[96];
  std::snprintf(text, sizeof text, "NandQueueIosCallback 0x%08X %d %u", callback, r3, r4);
  StandInLog::Record(text);
}
