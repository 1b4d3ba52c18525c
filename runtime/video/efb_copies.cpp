/*
 * Passes the guest's frame-buffer copy calls to the renderer and remembers the texture copy's
 * rectangle, size and format. The guest sets source and destination first; GX__CopyTex then uses
 * that record for the copy, its logs and the byte size it enters in g_efbCopyDestinations under a
 * mutex. GX__CopyDisp copies the display image, advances g_gxFrameCount and presents the frame.
 * Some setters also mirror their bits into the guest's own GX block. The C functions at the end
 * lead from a guest CPU context to these calls.
 */
#include "runtime/video/efb_copies.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "easel/gx/frame_buffer.h"
#include "easel/gx/tex_buffer_size.h"
#include "runtime/cpu/abi.h"
#include "runtime/cpu/cpu_context.h"
#include "runtime/cpu/memory.h"
#include "runtime/video/frame_presentation.h"
#include "runtime/video/guest_access.h"
#include "runtime/video/gx_bridge_calls.h"
#include "runtime/video/gx_fifo_pipe.h"
#include "runtime/video/gx_guest_write.h"
#include "runtime/video/gx_init_sync.h"
#include "runtime/video/gx_replacement_calls.h"

TexCopyState g_texCopyState;
uint32_t g_gxFrameCount = 0;

namespace {

constexpr uint32_t kModeLineLimit = 4;
constexpr uint32_t kBandLineLimit = 12;
constexpr uint32_t kCopyLineLimit = 40;

struct CopyLogs {
  uint32_t dispSrcLines = 0;
  uint32_t dispDstLines = 0;
  // Counts changes of the destination size, not calls, so a size repeated every frame uses up one
  // line.
  uint32_t texDstChanges = 0;
  uint16_t lastTexDstWidth = 0;
  uint16_t lastTexDstHeight = 0;
  uint32_t texCopyLines = 0;
  // The copy-frame log: this GX frame's copies, the last frame printed.
  bool copyFramesStarted = false;
  // The GX frame that the entries in `current` belong to.
  uint32_t copyFrame = 0;
  std::string current;
  std::string previous;
  // The copy log: sizes met so far.
  std::vector<uint64_t> seen;
};
CopyLogs g_logs;

// Environment switches, read at their first use.
struct Switches {
  bool read = false;
  bool redClear = false;
  bool logCopyFrames = false;
  bool logCopies = false;
};
Switches g_switches;

// Only the presence of a variable counts, so one set to 0 still turns its switch on. The answers
// are kept, and later changes to the environment go unseen until Reset.
const Switches& ReadSwitches() {
  if (!g_switches.read) {
    g_switches.read = true;
    g_switches.redClear = std::getenv("BRINDLE_RED_CLEAR") != nullptr;
    g_switches.logCopyFrames = std::getenv("HALVQ_LOG_COPY_FRAMES") != nullptr;
    g_switches.logCopies = std::getenv("HALVQ_LOG_COPIES") != nullptr;
  }
  return g_switches;
}

// Sets bits of the u32 at `offset` of the guest GX block, if there is one.
void MirrorBlockBits(uint32_t offset, uint32_t clearMask, uint32_t setBits) {
  // The block is found through a pointer word in guest memory, where 0 means there is none. The
  // mask clears the field before the new bits are added, so setBits must stay inside clearMask to
  // leave its neighbours alone.
  try {
    const uint32_t block = Memory::Read32(kGuestGxBlockAddressWord);
    if (block == 0) return;
    const uint32_t word = Memory::Read32(block + offset);
    Memory::Write32(block + offset, (word & ~clearMask) | setBits);
  } catch (...) {
    // The SDK's own copy would have written its record; missing that is harmless.
  }
}

void ReapplyTexCopySrc() {
  GXSetTexCopySrc(g_texCopyState.srcLeft, g_texCopyState.srcTop, g_texCopyState.srcWidth, g_texCopyState.srcHeight);
}

// The current guest context's LR, then the LR save words of the next four
// frames up its back chain (0 past a link that is 0 or unreadable).
void CallerAddresses(uint32_t out[5]) {
  // Zeroed first, so that each early return leaves the remaining entries at 0.
  std::fill(out, out + 5, 0u);
  const CpuContext* ctx = g_currentCpuContext;
  if (ctx == nullptr) return;
  out[0] = ctx->lr;
  uint32_t frame = ctx->gpr[1];
  // GPR 1 is the stack pointer; each frame begins with the link to its caller's frame, and the
  // saved LR lies 4 bytes into that one. The fixed count also ends the walk when a damaged chain
  // loops.
  for (int i = 1; i < 5; ++i) {
    uint32_t next = 0;
    if (frame == 0 || !Memory::TryRead32(frame, next) || next == 0) return;
    frame = next;
    if (!Memory::TryRead32(frame + 4, out[i])) return;
  }
}

// Gathers one line per GX frame. The line is written when the first copy of a later frame arrives,
// and only if it differs from the last one printed, so a steady scene prints once. Frames without
// a copy do not show up, and the newest frame is still held back when copying stops.
void LogCopyFrame(uint32_t destination) {
  CopyLogs& logs = g_logs;
  if (!logs.copyFramesStarted) {
    logs.copyFramesStarted = true;
    logs.copyFrame = g_gxFrameCount;
  }
  if (logs.copyFrame != g_gxFrameCount) {
    if (logs.current != logs.previous) {
      const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(
                              std::chrono::steady_clock::now().time_since_epoch())
                              .count();
      std::fprintf(stderr, "[copyframe] t=%lld frame %u:%s\n", static_cast<long long>(millis), logs.copyFrame,
                   logs.current.c_str());
      logs.previous = logs.current;
    }
    logs.current.clear();
    logs.copyFrame = g_gxFrameCount;
  }
  char entry[64];
  std::snprintf(entry, sizeof entry, " %ux%u/%u@%u,%u>%08X", g_texCopyState.dstWidth, g_texCopyState.dstHeight,
                g_texCopyState.format, g_texCopyState.srcLeft, g_texCopyState.srcTop, destination);
  logs.current += entry;
}

void LogCopy(uint32_t destination) {
  const TexCopyState& s = g_texCopyState;
  // Four 16-bit sizes packed into one key: 640x480 copied to 640x480 gives 0x028001E0028001E0.
  // Format, position and address are not part of it, so a copy differing only in those is not
  // logged again.
  const uint64_t key = uint64_t{s.dstWidth} << 48 | uint64_t{s.dstHeight} << 32 | uint64_t{s.srcWidth} << 16 | s.srcHeight;
  if (std::find(g_logs.seen.begin(), g_logs.seen.end(), key) != g_logs.seen.end()) return;
  g_logs.seen.push_back(key);
  uint32_t lr[5];
  CallerAddresses(lr);
  std::fprintf(stderr, "[copytex] dst %ux%u fmt %u src %u,%u %ux%u dest %08X lr %08X %08X %08X %08X %08X\n",
               s.dstWidth, s.dstHeight, s.format, s.srcLeft, s.srcTop, s.srcWidth, s.srcHeight, destination, lr[0],
               lr[1], lr[2], lr[3], lr[4]);
}

// The guest bytes the current texture copy writes; 0 for a format the
// renderer cannot size.
uint32_t TexCopyByteSize() {
  const TexCopyState& s = g_texCopyState;
  // A mipmapped copy halves the source, with at least one texel left, and the destination then
  // caps each side. A 640x480 source going to 256x256 with mipmap set is sized as 256x240.
  const uint32_t shift = s.mipmap != 0 ? 1 : 0;
  const uint32_t w = std::max<uint32_t>(s.srcWidth >> shift, 1);
  const uint32_t h = std::max<uint32_t>(s.srcHeight >> shift, 1);
  return GXGetTexBufferSize(static_cast<uint16_t>(std::min<uint32_t>(w, s.dstWidth)),
                            static_cast<uint16_t>(std::min<uint32_t>(h, s.dstHeight)), s.format, false, 0);
}

// The lock covers both the map and the maximum. A new copy to the same canonical address replaces
// the old size, but the maximum never shrinks here, so it may exceed every size now in the map.
void RecordCopyDestination(uint32_t destination, uint32_t size) {
  std::lock_guard lock(g_efbCopyDestinationsMutex);
  g_efbCopyDestinations[CanonicalizeGxMainRamAddress(destination)] = size;
  g_largestEfbCopyDestination = std::max(g_largestEfbCopyDestination, size);
}

}  // namespace

void GX__SetDispCopySrc(uint32_t left, uint32_t top, uint32_t width, uint32_t height) {
  if (g_logs.dispSrcLines < kModeLineLimit) {
    ++g_logs.dispSrcLines;
    std::fprintf(stderr, "[gx] [mode] GXSetDispCopySrc %u %u %u %u\n", left, top, width, height);
  }
  GXSetDispCopySrc(static_cast<uint16_t>(left), static_cast<uint16_t>(top), static_cast<uint16_t>(width),
                   static_cast<uint16_t>(height));
}

void GX__SetDispCopyDst(uint32_t width, uint32_t height) {
  if (g_logs.dispDstLines < kModeLineLimit) {
    ++g_logs.dispDstLines;
    std::fprintf(stderr, "[gx] [mode] GXSetDispCopyDst %u %u\n", width, height);
  }
  GXSetDispCopyDst(static_cast<uint16_t>(width), static_cast<uint16_t>(height));
}

void GX__SetTexCopySrc(uint32_t left, uint32_t top, uint32_t width, uint32_t height) {
  GXSetTexCopySrc(static_cast<uint16_t>(left), static_cast<uint16_t>(top), static_cast<uint16_t>(width),
                  static_cast<uint16_t>(height));
  // Keeps the same low 16 bits the renderer was given, so ReapplyTexCopySrc can repeat the call
  // exactly.
  g_texCopyState.srcLeft = static_cast<uint16_t>(left);
  g_texCopyState.srcTop = static_cast<uint16_t>(top);
  g_texCopyState.srcWidth = static_cast<uint16_t>(width);
  g_texCopyState.srcHeight = static_cast<uint16_t>(height);
}

void GX__SetTexCopyDst(uint32_t width, uint32_t height, uint32_t format, uint32_t mipmap) {
  const auto w = static_cast<uint16_t>(width);
  const auto h = static_cast<uint16_t>(height);
  if ((w != g_logs.lastTexDstWidth || h != g_logs.lastTexDstHeight) && g_logs.texDstChanges < kBandLineLimit) {
    ++g_logs.texDstChanges;
    std::fprintf(stderr, "[gx] [band] GXSetTexCopyDst %u %u fmt %u mip %u\n", width, height, format, mipmap);
  }
  // Updated even after the line limit is reached. A change of format alone does not print a line,
  // because only the two sizes are compared.
  g_logs.lastTexDstWidth = w;
  g_logs.lastTexDstHeight = h;
  GXSetTexCopyDst(w, h, static_cast<GXTexFmt>(format), mipmap != 0);
  g_texCopyState.dstWidth = w;
  g_texCopyState.dstHeight = h;
  g_texCopyState.format = format;
  g_texCopyState.mipmap = mipmap;
}

// Copies the guest's 12 sample pairs and 7 coefficients into local arrays before calling the
// renderer. A null address leaves its array zeroed. If either range cannot be read, the error is
// logged and the renderer keeps the filter it had.
void GX__SetCopyFilter(uint32_t antialias, uint32_t samplePattern, uint32_t vfilter, uint32_t filter) {
  uint8_t pattern[12][2] = {};
  uint8_t coefficients[7] = {};
  try {
    if (samplePattern != 0) {
      const uint8_t* bytes = Memory::GetPointer(samplePattern, sizeof pattern);
      std::copy(bytes, bytes + sizeof pattern, &pattern[0][0]);
    }
    if (filter != 0) {
      const uint8_t* bytes = Memory::GetPointer(filter, sizeof coefficients);
      std::copy(bytes, bytes + sizeof coefficients, coefficients);
    }
  } catch (const Memory::AccessViolation& violation) {
    Memory::LogMemoryError("gx", "GX guest pointer", violation);
    return;
  }
  GXSetCopyFilter(antialias != 0, pattern, vfilter != 0, coefficients);
}

void GX__SetDispCopyGamma(uint32_t gamma) { GXSetDispCopyGamma(gamma); }

// The order matters: a frame must be active and its drawing finished before the copy, and the
// worker is waited for before the overlay is drawn and the frame presented.
void GX__CopyDisp(uint32_t destination, uint32_t clear) {
  if (!g_easelFrameActive) BeginNextEaselFrameWithRetry(100);
  GxRenderer::DrawDone();
  // Replaces the clear colour with opaque red before every display copy while the switch is on. It
  // shows only where the copy clears.
  if (ReadSwitches().redClear) GXSetCopyClear(GXColor{255, 0, 0, 255}, 0xFFFFFF);
  void* pointer = GxHostPointerOrNull(destination, 0);
  GxRenderer::CopyDisp(pointer, clear != 0);
  // Counted after the copy and before the present, so texture copies made from here on belong to
  // the next frame in the copy-frame log.
  ++g_gxFrameCount;
  VI_HLE_SetXfbReady(destination);
  GxBridge::WaitForFrameWorker();
  GxBridge::SettingsOverlayDraw();
  VI_HLE_PresentFrame(true, true);
}

// Source and destination must have been set before this, as the logs, the source and the recorded
// size come from g_texCopyState.
void GX__CopyTex(uint32_t destination, uint32_t clear) {
  if (!g_easelFrameActive) BeginNextEaselFrameWithRetry(100);
  GxRenderer::DrawDone();
  const TexCopyState& s = g_texCopyState;
  if (g_logs.texCopyLines < kCopyLineLimit) {
    ++g_logs.texCopyLines;
    std::fprintf(stderr, "[gx] [qlncopy] tex copy src %u,%u %ux%u -> 0x%08X clear=%u\n", s.srcLeft, s.srcTop,
                 s.srcWidth, s.srcHeight, destination, clear);
  }
  // The source is restated from the record on both sides of the copy, so the renderer holds the
  // guest's rectangle during it and afterwards.
  ReapplyTexCopySrc();
  const Switches& switches = ReadSwitches();
  if (switches.logCopyFrames) LogCopyFrame(destination);
  if (switches.logCopies) LogCopy(destination);
  // All the renderer may write through the pointer must lie in mapped
  // memory: it writes small copies back there from a WebGPU thread, a
  // readback patch over the rows of the wider destination, and a copy to a
  // destination 0 texels wide or high still as one block.
  void* pointer = GxHostPointerOrNull(destination, EaselGetTexCopyWriteSize());
  GxRenderer::CopyTex(pointer, clear != 0);
  // This is the size of the copied image, worked out apart from the write size used for the
  // pointer check above. A result of 0 means it could not be sized, and no destination is
  // recorded.
  const uint32_t size = TexCopyByteSize();
  if (size != 0) RecordCopyDestination(destination, size);
  ReapplyTexCopySrc();
}

uint32_t GX__SetDispCopyYScale_HLE(float scale) { return GXSetDispCopyYScale(scale); }

void GX__SetDispCopyFrame2Field(uint32_t mode) {
  GXSetDispCopyFrame2Field(mode);
  // The mode goes into bits 12 and 13 of the display-copy word, so mode 2 becomes 0x2000. The same
  // bits of the texture-copy word are cleared, as the setting concerns display copies only.
  MirrorBlockBits(kGuestGxDispCopyControl, 0x3u << 12, (mode & 3u) << 12);
  MirrorBlockBits(kGuestGxTexCopyControl, 0x3u << 12, 0);
}

void GX__SetCopyClamp(uint32_t clamp) {
  GXSetCopyClamp(clamp);
  // The low two clamp bits go into both words, because the setting applies to display and texture
  // copies alike.
  MirrorBlockBits(kGuestGxDispCopyControl, 0x3u, clamp & 3u);
  MirrorBlockBits(kGuestGxTexCopyControl, 0x3u, clamp & 3u);
}

float GX__GetYScaleFactor_HLE(uint32_t efbHeight, uint32_t xfbHeight) {
  // Heights outside this range do not reach the renderer's calculation and give 1.0, which means
  // no scaling.
  if (xfbHeight >= 1 && xfbHeight <= 1024 && efbHeight != 0) {
    return GXGetYScaleFactor(static_cast<uint16_t>(efbHeight), static_cast<uint16_t>(xfbHeight));
  }
  return 1.0f;
}

extern "C" {
// C linkage keeps these names unmangled, so they can be linked by their plain symbols.
void func_800FE5E4(CpuContext* ctx) { AbiRawCpuThunk<&GX__SetDispCopySrc>::Invoke(ctx); }
void func_800FE764(CpuContext* ctx) { AbiRawCpuThunk<&GX__SetDispCopyDst>::Invoke(ctx); }
void func_800FE6A4(CpuContext* ctx) { AbiRawCpuThunk<&GX__SetTexCopySrc>::Invoke(ctx); }
void func_800FE7A8(CpuContext* ctx) { AbiRawCpuThunk<&GX__SetTexCopyDst>::Invoke(ctx); }
void func_800FEAFC(CpuContext* ctx) { AbiRawCpuThunk<&GX__SetCopyFilter>::Invoke(ctx); }
void func_800FED24(CpuContext* ctx) { AbiRawCpuThunk<&GX__SetDispCopyGamma>::Invoke(ctx); }
void func_800FED40(CpuContext* ctx) { AbiRawCpuThunk<&GX__CopyDisp>::Invoke(ctx); }
void func_800FEEB0(CpuContext* ctx) { AbiRawCpuThunk<&GX__CopyTex>::Invoke(ctx); }
void func_800FE9C0(CpuContext* ctx) { AbiRawCpuThunk<&GX__SetDispCopyYScale_HLE>::Invoke(ctx); }
void func_800FE918(CpuContext* ctx) { AbiRawCpuThunk<&GX__SetDispCopyFrame2Field>::Invoke(ctx); }
void func_800FE944(CpuContext* ctx) { AbiRawCpuThunk<&GX__SetCopyClamp>::Invoke(ctx); }
}

namespace EfbCopiesTesting {
void Reset() {
  {
    std::lock_guard lock(g_efbCopyDestinationsMutex);
    g_efbCopyDestinations.clear();
    g_largestEfbCopyDestination = 0;
  }
  g_texCopyState = {};
  g_gxFrameCount = 0;
  g_logs = {};
  // Makes the next copy read the environment again.
  g_switches = {};
}
}  // namespace EfbCopiesTesting
