/*
 * Range checks, guest register snapshots and guest memory reads for the GX replacements. The
 * diagnostic helpers answer 0 when there is no context or a stack word cannot be read, while the
 * record readers let the access violation through to their caller.
 */
#include "runtime/video/gx_replacement_support.h"

#include "runtime/video/guest_access.h"

#include <bit>
#include <cstdio>
#include <cstdlib>

#include "runtime/cpu/cpu_context.h"
#include "runtime/cpu/memory.h"
#include "runtime/video/tex_coord_scale.h"

namespace GxReplacement {

bool InRange(const char* what, uint32_t value, uint32_t max) {
  if (value <= max) return true;
  std::fprintf(stderr, "[gx] %s out of range: %u (max %u), ignoring\n", what, value, max);
  return false;
}

uint32_t GuestLr() { return g_currentCpuContext != nullptr ? g_currentCpuContext->lr : 0; }

GuestRegisters CurrentGuestRegisters() {
  const CpuContext* ctx = g_currentCpuContext;
  return ctx != nullptr ? GuestRegisters{ctx->pc, ctx->lr, ctx->ctr} : GuestRegisters{};
}

// Follows the back chain from r1, then reads the LR word at frame + 4. With r1 = 0x80400000
// holding 0x80400040, depth 1 returns the word at 0x80400044.
uint32_t SavedLr(uint32_t depth) {
  if (g_currentCpuContext == nullptr) return 0;
  uint32_t frame = g_currentCpuContext->gpr[1];
  for (uint32_t i = 0; i < depth; ++i) {
    if (frame == 0 || !Memory::TryRead32(frame, frame)) return 0;
  }
  uint32_t lr = 0;
  if (frame == 0 || !Memory::TryRead32(frame + 4, lr)) return 0;
  return lr;
}

bool EnvironmentSet(const char* name) { return std::getenv(name) != nullptr; }

uint32_t GxDataBlock() { return GuestWordOrZero(kGxDataBlockPointerAddress); }

const void* HostPointerOrNull(uint32_t address) { return GxHostPointerOrNull(address, 1); }

GXColor ReadColor(uint32_t address) {
  const uint8_t* p = Memory::GetPointer(address, 4);
  return GXColor{p[0], p[1], p[2], p[3]};
}

void ReadFloats(uint32_t address, float* out, uint32_t count) {
  const uint8_t* p = Memory::GetPointer(address, uint64_t{count} * 4);
  for (uint32_t i = 0; i < count; ++i, p += 4) {
    // Shifts make the result independent of host byte order: 3F 80 00 00 gives 1.0f.
    out[i] = std::bit_cast<float>(uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3]);
  }
}

}  // namespace GxReplacement
