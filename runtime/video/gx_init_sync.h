// The GX SDK functions that touch FIFO hardware, read pixel-engine
// registers or wait for the GPU, replaced by host functions that map the
// request onto the renderer's GX API and reproduce the side effects on guest
// memory the game's own code checks: the one-time initialisation with the
// bridge's guest GX block, the FIFO objects, flush, draw done, draw sync,
// breakpoints and the software bounding box.
//
// The game signals and waits for GPU progress without a GPU wait: draw done
// by call completes at once and leaves the game's flag set; draw-sync tokens
// come through the pipe and are read back here; breakpoints count as reached
// at once. Callbacks are only queued, never called.
//
// Guest pointers that are not mapped are logged and passed on as null.
// Main thread only.
#pragma once

#include <cstdint>

struct CpuContext;

// The bridge's guest GX block and the word that holds its address.
constexpr uint32_t kGuestGxBlock = 0x80002000;
constexpr uint32_t kGuestGxBlockSize = 1536;
constexpr uint32_t kGuestGxBlockAddressWord = 0x80001FFC;
// Offsets of the two 16-bit fields of the block used here.
constexpr uint32_t kGuestGxStateSent = 2;
constexpr uint32_t kGuestGxPeStatus = 10;
// The game's FIFO breakpoint callback (0 none).
constexpr uint32_t kGuestBreakPtCallback = 0x802712A4;

// The software bounding box, in pixels of a 1024 x 1024 grid; empty is
// {1023, 0, 1023, 0}. Armed by GX__ClearBoundingBox, fed by every
// re-issued position (QlnBBoxPosition).
struct SoftwareBoundingBox {
  uint32_t left = 1023;
  uint32_t right = 0;
  uint32_t top = 1023;
  uint32_t bottom = 0;
};
extern SoftwareBoundingBox g_bbox;
extern bool g_bboxActive;

// Registered replacements.
void Gloam_GXInitFifoBase(uint32_t fifo, uint32_t base, uint32_t size);
void GX__InitFifoBase(uint32_t fifo, uint32_t base, uint32_t size);
void GX__SetCPUFifo(uint32_t fifo);
void GX__SetGPFifo(uint32_t fifo);
void GX__GetCPUFifo(uint32_t destination);
void GX__Flush();
uint32_t Gloam_GXReadDrawSync();
void Gloam_GXEnableBreakPt(uint32_t breakAddress);
void GX__DrawDone();
void GX__FinishInterruptHandler();
void GX__PixModeSync();
void GX__ClearBoundingBox();
void __GX__SetTmemConfig(uint32_t configuration);

// Registered at no address of this game.
void __GX__SaveFifo(uint32_t fifo);
// Brings the renderer's dirty state up to date and marks the guest block's
// state sent, without issuing a token (the two variants differ only in the
// argument the SDK passed).
void GX__SetDrawSync(uint32_t token);
void GX__SetDrawSync_NoToken();
void __GX__InitRevisionBits();
void GX__ResetWriteGatherPipe();

extern "C" {
void func_800FC694(CpuContext* ctx);
void func_800FC77C(CpuContext* ctx);
void func_800FC88C(CpuContext* ctx);
void func_800FCE98(CpuContext* ctx);
void func_800FDD40(CpuContext* ctx);
void func_800FDE88(CpuContext* ctx);
void func_800FCBDC(CpuContext* ctx);
void func_800FDE94(CpuContext* ctx);
void func_800FE100(CpuContext* ctx);
void func_800FDF14(CpuContext* ctx);
void func_800FF040(CpuContext* ctx);
void func_8010090C(CpuContext* ctx);
}

namespace GxInitSyncTesting {
// Forgets the one-time initialisation and empties and disarms the box.
void Reset();
}  // namespace GxInitSyncTesting
