// This game's own graphics hooks: the camera's view window widened to the
// chosen aspect (more picture at the sides, the same height), and a small
// routine of the game's immediate-geometry code that stores the current
// instance block, with a log of its first calls. Both take the register
// file; each has a host slot named after its guest address. Main thread
// only.
#pragma once

#include <cstdint>

struct CpuContext;

constexpr uint32_t kCameraSetViewWindowAddress = 0x80168FC0;
// The game's routine that updates a camera's dependent object.
constexpr uint32_t kCameraDependentUpdateAddress = 0x8016A300;
constexpr uint32_t kImmInstanceNodeAddress = 0x801895E8;

// One big-endian f32 into guest memory (fast path when the page allows it).
void WriteF32(uint32_t address, float value);

// r3 = camera, r4 = guest pointer to the view width and height (f32).
// Writes w', h, 1/w', 1/h at camera +104..+116, then runs the game's update
// of the camera's dependent object (the word at camera +4) when there is
// one; r3 = camera on return.
void Gloam_CameraSetViewWindow(CpuContext* ctx);
// r4 = guest pointer to the instance block's address, r13 = the game's
// small-data base; r3 = 1.
void Gloam_ImmInstanceNode(CpuContext* ctx);

extern "C" {
void func_80168FC0(CpuContext* ctx);
void func_801895E8(CpuContext* ctx);
}

namespace GameCameraHooksTesting {
// Starts the instance-node call count again.
void Reset();
}  // namespace GameCameraHooksTesting
