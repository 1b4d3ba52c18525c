/*
 * Stands in for two display-copy calls and one guest routine: the copy calls only record their
 * arguments in StandInLog, while the guest routine also keeps its writes to guest memory and
 * registers.
 */
#include "runtime/video/vi_stand_ins.h"

#include <cstdio>

#include "runtime/cpu/cpu_context.h"
#include "runtime/cpu/memory.h"
#include "runtime/cpu/stand_in_log.h"

bool g_kvrzDynamicAspectSurfacePending = false;

void GX__SetDispCopySrc(uint16_t left, uint16_t top, uint16_t width, uint16_t height) {
  char text[80];
  std::snprintf(text, sizeof text, "GX__SetDispCopySrc %u %u %u %u", left, top, width, height);
  StandInLog::Record(text);
}

void GX__SetDispCopyDst(uint16_t width, uint16_t height) {
  char text[64];
  std::snprintf(text, sizeof text, "GX__SetDispCopyDst %u %u", width, height);
  StandInLog::Record(text);
}

// The guest routine's own effect is kept, so registering this at its address
// changes nothing the game sees.
void Gloam_ImmInstanceNode(CpuContext* ctx) {
  if (ctx == nullptr) ctx = GetPersistentCpuContext();
  const uint32_t pointer = ctx->gpr[4];
  uint32_t block = 0;
  // A pointer outside this 24 MB range, null included, is not read, and zero is stored instead.
  if (pointer >= 0x80000000u && pointer <= 0x817FFFFFu) block = Memory::Read32(pointer);
  Memory::Write32(ctx->gpr[13] - 0x6B18u, block);
  // The result goes back in r3 and is 1 even when the pointer was rejected.
  ctx->gpr[3] = 1;
  char text[64];
  std::snprintf(text, sizeof text, "Gloam_ImmInstanceNode 0x%08X", block);
  StandInLog::Record(text);
}

extern "C" void func_801895E8(CpuContext* ctx) { Gloam_ImmInstanceNode(ctx); }
