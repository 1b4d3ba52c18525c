/*
 * Carries out the guest's GX start-up, FIFO and synchronisation calls on the host renderer. The
 * first Gloam_GXInitFifoBase starts the renderer and publishes a zeroed GX block in guest memory;
 * later calls find that block through its address word and leave it alone while the word is zero.
 * FIFO calls turn guest addresses into host pointers, and the draw-done path sets the guest's
 * completion flag itself. The thunks at the end connect guest function addresses to these
 * routines.
 */
#include "runtime/video/gx_init_sync.h"

#include <cstdio>
#include <cstring>

#include "easel/gx/frame_buffer.h"
#include "easel/gx/gx_api.h"
#include "easel/gx/init.h"
#include "easel/gx/shadow.h"
#include "runtime/cpu/abi.h"
#include "runtime/cpu/memory.h"
#include "runtime/disc/guest_callback_queue.h"
#include "runtime/video/guest_access.h"
#include "runtime/video/gx_fifo_pipe.h"
#include "runtime/video/gx_replacement_calls.h"

// FifoObject requests this many guest bytes and GX__GetCPUFifo copies as many, so a larger host
// type would overwrite whatever follows the guest's record.
static_assert(sizeof(GXFifoObj) == 128, "the SDK's FIFO object is 128 bytes");

SoftwareBoundingBox g_bbox;
bool g_bboxActive = false;

namespace {

bool g_initialised = false;

GXFifoObj* FifoObject(uint32_t address) {
  return static_cast<GXFifoObj*>(GxHostPointerOrNull(address, sizeof(GXFifoObj)));
}

uint32_t BlockAddress() { return Memory::Read32(kGuestGxBlockAddressWord); }

// Writes the 16-bit field of the guest block, when there is a block.
void WriteBlock16(uint32_t offset, uint16_t value) {
  const uint32_t block = BlockAddress();
  if (block != 0) Memory::Write16(block + offset, value);
}

}  // namespace

void Gloam_GXInitFifoBase(uint32_t fifo, uint32_t base, uint32_t size) {
  if (!g_initialised) {
    g_initialised = true;
    GxRenderer::Init(GxHostPointerOrNull(base, size), size);
    // The block is cleared before its address is published, so whoever finds it through the
    // address word reads zeros. This runs once; setting up another FIFO later keeps the block's
    // contents.
    std::memset(Memory::GetPointer(kGuestGxBlock, kGuestGxBlockSize), 0, kGuestGxBlockSize);
    Memory::Write32(kGuestGxBlockAddressWord, kGuestGxBlock);
    std::fprintf(stderr, "[gx] GX initialized (guest GXInit), FIFO obj 0x%08X base 0x%08X size 0x%08X\n", fifo, base,
                 size);
  }
  GX__InitFifoBase(fifo, base, size);
}

void GX__InitFifoBase(uint32_t fifo, uint32_t base, uint32_t size) {
  GxRenderer::InitFifoBase(FifoObject(fifo), GxHostPointerOrNull(base, size), size);
}

void GX__SetCPUFifo(uint32_t fifo) { GXSetCPUFifo(FifoObject(fifo)); }

void GX__SetGPFifo(uint32_t fifo) { GXSetGPFifo(FifoObject(fifo)); }

void GX__GetCPUFifo(uint32_t destination) {
  const GXFifoObj* current = GxRenderer::GetCpuFifo();
  GXFifoObj* out = FifoObject(destination);
  // The renderer's current object is itself a guest record, so the two may
  // overlap.
  if (current != nullptr && out != nullptr && current != out) std::memmove(out, current, sizeof(GXFifoObj));
}

void GX__Flush() { GXFlush(); }

uint32_t Gloam_GXReadDrawSync() { return g_gxPeToken; }

void Gloam_GXEnableBreakPt(uint32_t) {
  const uint32_t callback = Memory::Read32(kGuestBreakPtCallback);
  // No FIFO position is compared: each enable queues the callback, if one is registered, instead
  // of calling it from here.
  if (callback != 0) QueueGuestCallback(callback, 0, 0);
}

void GX__DrawDone() {
  try {
    Memory::Write8(GxFifoPipe::kDrawDoneFlag, 0);
  } catch (const Memory::AccessViolation&) {
    // The flag is set again below; a refused store only loses the reset.
  }
  GxRenderer::DrawDone();
  // This has to follow the reset and the renderer's call: it leaves the flag at 1 when
  // GX__DrawDone returns, so a guest loop waiting on it ends.
  GX__FinishInterruptHandler();
}

void GX__FinishInterruptHandler() {
  try {
    const uint32_t block = BlockAddress();
    // The OR keeps the other status bits: 0x0001 becomes 0x0009.
    if (block != 0) Memory::Write16(block + kGuestGxPeStatus, Memory::Read16(block + kGuestGxPeStatus) | 8u);
    Memory::Write8(GxFifoPipe::kDrawDoneFlag, 1);
  } catch (const Memory::AccessViolation&) {
  }
}

void GX__PixModeSync() {
  // The store comes first and is not caught, so a refused one reaches the caller before
  // GXPixModeSync runs.
  WriteBlock16(kGuestGxStateSent, 0);
  GXPixModeSync();
}

void GX__ClearBoundingBox() {
  g_bboxActive = true;
  g_bbox = {};
  GXClearBoundingBox();
  try {
    // By now the host's box and the renderer's are both cleared, so a refused store loses only the
    // guest block's update.
    WriteBlock16(kGuestGxStateSent, 0);
  } catch (const Memory::AccessViolation&) {
  }
}

void __GX__SetTmemConfig(uint32_t) {}

void __GX__SaveFifo(uint32_t fifo) { GXSaveCPUFifo(FifoObject(fifo)); }

void GX__SetDrawSync(uint32_t) { GX__SetDrawSync_NoToken(); }

void GX__SetDrawSync_NoToken() {
  __GXSetDirtyState();
  try {
    WriteBlock16(kGuestGxStateSent, 0);
  } catch (const Memory::AccessViolation&) {
  }
}

void __GX__InitRevisionBits() {}

void GX__ResetWriteGatherPipe() {}

extern "C" {
// C linkage leaves these names unmangled, so callers link to exactly this spelling, guest address
// included.
void func_800FC694(CpuContext* ctx) { AbiRawCpuThunk<&Gloam_GXInitFifoBase>::Invoke(ctx); }
void func_800FC77C(CpuContext* ctx) { AbiRawCpuThunk<&GX__SetCPUFifo>::Invoke(ctx); }
void func_800FC88C(CpuContext* ctx) { AbiRawCpuThunk<&GX__SetGPFifo>::Invoke(ctx); }
void func_800FCE98(CpuContext* ctx) { AbiRawCpuThunk<&GX__GetCPUFifo>::Invoke(ctx); }
void func_800FDD40(CpuContext* ctx) { AbiRawCpuThunk<&GX__Flush>::Invoke(ctx); }
void func_800FDE88(CpuContext* ctx) { AbiRawCpuThunk<&Gloam_GXReadDrawSync>::Invoke(ctx); }
void func_800FCBDC(CpuContext* ctx) { AbiRawCpuThunk<&Gloam_GXEnableBreakPt>::Invoke(ctx); }
void func_800FDE94(CpuContext* ctx) { AbiRawCpuThunk<&GX__DrawDone>::Invoke(ctx); }
void func_800FE100(CpuContext* ctx) { AbiRawCpuThunk<&GX__FinishInterruptHandler>::Invoke(ctx); }
void func_800FDF14(CpuContext* ctx) { AbiRawCpuThunk<&GX__PixModeSync>::Invoke(ctx); }
void func_800FF040(CpuContext* ctx) { AbiRawCpuThunk<&GX__ClearBoundingBox>::Invoke(ctx); }
void func_8010090C(CpuContext* ctx) { AbiRawCpuThunk<&__GX__SetTmemConfig>::Invoke(ctx); }
}

namespace GxInitSyncTesting {
void Reset() {
  // The next Gloam_GXInitFifoBase then starts the renderer again and clears the guest block, which
  // is not touched here.
  g_initialised = false;
  g_bbox = {};
  g_bboxActive = false;
}
}  // namespace GxInitSyncTesting
