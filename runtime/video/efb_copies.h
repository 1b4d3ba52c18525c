// The game's EFB-copy SDK functions, replaced by host functions that hand
// the request to the renderer's copy API with host pointers in place of
// guest addresses, keep the SDK's few guest-visible side effects, end the
// game's frame at the display copy, and remember which guest ranges hold
// EFB-copy textures so that a later guest write over one discards the stale
// copy in the renderer.
//
// Each registered replacement takes its arguments as the guest passed them
// (AbiRawCpuThunk over its signature) and has a host slot named after its
// guest address. Unmapped destinations are logged and passed on as null;
// faults while mirroring into the guest GX block are swallowed.
//
// Main thread only, except the destination map, which any thread reporting a
// guest write may touch under g_efbCopyDestinationsMutex (never held while
// the renderer is called).
#pragma once

#include <cstdint>
#include <map>
#include <mutex>

struct CpuContext;

// The texture-copy configuration as the game last set it.
struct TexCopyState {
  uint16_t srcLeft = 0;
  uint16_t srcTop = 0;
  uint16_t srcWidth = 0;
  uint16_t srcHeight = 0;
  uint16_t dstWidth = 0;
  uint16_t dstHeight = 0;
  uint32_t format = 0;  // GXTexFmt
  uint32_t mipmap = 0;
};
extern TexCopyState g_texCopyState;

// Canonical guest address -> byte size of the EFB-copy texture there, and
// the largest size ever recorded (it never decreases): invalidation starts
// its search that far below a written address.
extern std::map<uint32_t, uint32_t> g_efbCopyDestinations;
extern uint32_t g_largestEfbCopyDestination;
extern std::mutex g_efbCopyDestinationsMutex;

// Display copies so far.
extern uint32_t g_gxFrameCount;

// Offsets in the bridge's guest GX block (gx_init_sync.h) the copy setters
// mirror into.
constexpr uint32_t kGuestGxDispCopyControl = 572;
constexpr uint32_t kGuestGxTexCopyControl = 588;

// Registered replacements.
void GX__SetDispCopySrc(uint32_t left, uint32_t top, uint32_t width, uint32_t height);
void GX__SetDispCopyDst(uint32_t width, uint32_t height);
void GX__SetTexCopySrc(uint32_t left, uint32_t top, uint32_t width, uint32_t height);
void GX__SetTexCopyDst(uint32_t width, uint32_t height, uint32_t format, uint32_t mipmap);
void GX__SetCopyFilter(uint32_t antialias, uint32_t samplePattern, uint32_t vfilter, uint32_t filter);
void GX__SetDispCopyGamma(uint32_t gamma);
// The end of a game frame: copy, mark the XFB ready, wait for the frame
// worker, draw the overlay, present.
void GX__CopyDisp(uint32_t destination, uint32_t clear);
void GX__CopyTex(uint32_t destination, uint32_t clear);
// The scale arrives in f1; the XFB line count goes to r3.
uint32_t GX__SetDispCopyYScale_HLE(float scale);
void GX__SetDispCopyFrame2Field(uint32_t mode);
void GX__SetCopyClamp(uint32_t clamp);

// Not registered: GXGetYScaleFactor for heights it can answer, else 1.0.
float GX__GetYScaleFactor_HLE(uint32_t efbHeight, uint32_t xfbHeight);

// Drops every recorded copy destination that overlaps the guest range and
// the renderer's copy textures made there (under any alias of the range).
void InvalidateEfbCopyDestinationsForRange(uint32_t address, uint32_t length);
// Null for address 0, else the host pointer of the guest range; throws
// Memory::AccessViolation when the range is not inside one mapped region.
uint8_t* GuestToHostPtr(uint32_t address, uint32_t length);

// Host slots under the guest addresses of the replacements.
extern "C" {
void func_800FE5E4(CpuContext* ctx);
void func_800FE764(CpuContext* ctx);
void func_800FE6A4(CpuContext* ctx);
void func_800FE7A8(CpuContext* ctx);
void func_800FEAFC(CpuContext* ctx);
void func_800FED24(CpuContext* ctx);
void func_800FED40(CpuContext* ctx);
void func_800FEEB0(CpuContext* ctx);
void func_800FE9C0(CpuContext* ctx);
void func_800FE918(CpuContext* ctx);
void func_800FE944(CpuContext* ctx);
}

namespace EfbCopiesTesting {
// Empties the destination map, zeroes the copy state, frame count and log
// counters, and reads the logging switches again at their next use.
void Reset();
}  // namespace EfbCopiesTesting
