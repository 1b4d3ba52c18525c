/*
 * Host versions of two guest routines, which take their arguments from guest registers and work
 * directly on guest memory. One stores a camera's view window, widened for the display, and then
 * runs the guest's dependent update; the other stores a block pointer, returns 1 and logs early
 * calls. The slots named after guest addresses forward to them.
 */
#include "runtime/video/game_camera_hooks.h"

#include <cstdio>

#include "runtime/cpu/cpu_context.h"
#include "runtime/cpu/invoke_direct.h"
#include "runtime/cpu/memory.h"
#include "runtime/video/display_settings.h"
#include "runtime/video/guest_access.h"

namespace {

uint32_t g_immCalls = 0;
constexpr uint32_t kImmLogLimit = 80;

bool InMem1(uint32_t address) { return address >= 0x80000000u && address <= 0x817FFFFFu; }

}  // namespace

void WriteF32(uint32_t address, float value) { Memory::WriteFloat32(address, static_cast<double>(value)); }

void Gloam_CameraSetViewWindow(CpuContext* ctx) {
  const uint32_t camera = ctx->gpr[3];
  const uint32_t window = ctx->gpr[4];
  const float w = Memory::ReadFloat32(window);
  const float h = Memory::ReadFloat32(window + 4);
  // For an aspect of 1.7778 and a window of 1.0 by 0.75, the width becomes 1.0 * 0.75 * 1.7778 =
  // 1.3333. The limit slightly above 0.75 admits a rounded 4:3 window, and an aspect of zero or
  // less changes nothing.
  const float aspect = g_gameCameraAspect;
  // Only a window 4:3 or wider is widened; a taller one keeps its shape.
  const float widened = aspect > 0.0f && w > 0.0f && h <= w * 0.7508f ? w * 0.75f * aspect : w;
  WriteF32(camera + 104, widened);
  WriteF32(camera + 108, h);
  // Taken from the widened width, so it stays the reciprocal of the value stored at 104.
  WriteF32(camera + 112, 1.0f / widened);
  WriteF32(camera + 116, 1.0f / h);
  const uint32_t dependent = Memory::Read32(camera + 4);
  if (dependent != 0) {
    ctx->gpr[3] = dependent;
    InvokeDirectCpu<kCameraDependentUpdateAddress>(ctx);
  }
  // r3 carried the dependent's address into the call, so the camera is put back as the result.
  ctx->gpr[3] = camera;
}

void Gloam_ImmInstanceNode(CpuContext* ctx) {
  const uint32_t pointer = ctx->gpr[4];
  const uint32_t block = InMem1(pointer) ? Memory::Read32(pointer) : 0;
  // A pointer outside cached MEM1 stores 0 here instead of being read.
  Memory::Write32(ctx->gpr[13] - 0x6B18, block);
  ctx->gpr[3] = 1;
  const uint32_t before = g_immCalls++;
  // Calls with an unusable block still use up the limit, so fewer than 80 lines may appear.
  if (before >= kImmLogLimit || !InMem1(block)) return;
  // Return addresses: the LR save words of the first three caller frames and
  // of the frame above the third, following the back chain from r1.
  uint32_t callers[4] = {};
  uint32_t frame = ctx->gpr[1];
  // A broken chain ends the walk, and the callers not reached print as 0.
  for (int i = 0; i < 4; ++i) {
    if (!InMem1(frame)) break;
    frame = GuestWordOrZero(frame);
    if (!InMem1(frame)) break;
    callers[i] = GuestWordOrZero(frame + 4);
  }
  std::fprintf(stderr,
               "[gx] [im3d] #%d block=%08X n=%u verts=%08X prim=%08X idx=%08X cnt=%08X | callers %08X %08X %08X "
               "%08X\n",
               static_cast<int>(g_immCalls), block, GuestWordOrZero(block) >> 16, GuestWordOrZero(block + 4),
               GuestWordOrZero(block + 48), GuestWordOrZero(block + 52), GuestWordOrZero(block + 56), callers[0], callers[1],
               callers[2], callers[3]);
}

extern "C" {
void func_80168FC0(CpuContext* ctx) { Gloam_CameraSetViewWindow(ctx); }
void func_801895E8(CpuContext* ctx) { Gloam_ImmInstanceNode(ctx); }
}

namespace GameCameraHooksTesting {
void Reset() { g_immCalls = 0; }
}  // namespace GameCameraHooksTesting
