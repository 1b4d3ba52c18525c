// The synthetic title's code, hand-written in the translated form: guest
// registers in the register file, guest memory through the window accessors,
// and every SDK call through InvokeDirectCpu at the game's address of the
// replaced routine, with the literal return address in LR, as translated
// code calls it, and GX commands stored into the write-gather pipe. Nothing
// here reaches a host subsystem another way.
//
// The entry (0x80016A00):
//   1. OSReport "hello from the synthetic title"; VIInit.
//   2. DVDInit; finds its data file in the file-system table the runtime
//      published at 0x80000038, reads it through DVDReadAsyncPrio and
//      reports its first line.
//   3. Starts the audio system and loops one 440 Hz block through AI DMA
//      (the callback at 0x80016B00 re-arms the same block).
//   4. Sets up GX and VI as a GXInit caller does (FIFO, display copy, frame
//      buffer, vertex format, one colour channel, one TEV stage).
//   5. Mounts the memory card; an existing save is read back and reported
//      as "save found".
//   6. For kFrames frames: PADRead, and once button A is seen (and no save
//      was found), a 3-block save through CARDCreate and CARDWriteAsync; the
//      triangle drawn through the pipe and the display copy that ends the
//      frame; VIWaitForRetrace.
//   7. Unmounts the card and returns 0 in r3 (any failed step: 1).
// An ending named by the data file's second line (synthetic_title.h) ends
// the title at kEndingFrame instead, through exit, OSResetSystem or OSPanic.
// In the heavy mode (g_heavyMode) steps 5 and 6 give way to the heavy
// frames, each ended by its display copy and VIWaitForRetrace.
#include <cstdint>

#include "generated/translated.h"
#include "runtime/cpu/registry.h"
#include "tests/title/heavy_frame.h"
#include "tests/title/synthetic_title.h"
#include "tests/title/title_guest_calls.h"
#include "tests/title/title_gx_stream.h"

namespace {
using namespace synthetic_title;

// The game's addresses of the replaced routines the title calls.
constexpr uint32_t kOSReport = 0x8001601C;
constexpr uint32_t kOSInitAudioSystem = 0x801049A8;
constexpr uint32_t kAIInit = 0x800F47D0;
constexpr uint32_t kAIRegisterDMACallback = 0x800F43BC;
constexpr uint32_t kAIInitDMA = 0x800F4400;
constexpr uint32_t kAIStartDMA = 0x800F4488;
constexpr uint32_t kDVDInit = 0x8010F52C;
constexpr uint32_t kDVDReadAsyncPrio = 0x8010F238;
constexpr uint32_t kPADRead = 0x8010CEE0;
constexpr uint32_t kVIInit = 0x8010AB28;
constexpr uint32_t kVIWaitForRetrace = 0x8010AFA0;
constexpr uint32_t kCARDInit = 0x80131DB4;
constexpr uint32_t kCARDMount = 0x80134EFC;
constexpr uint32_t kCARDUnmount = 0x80135018;
constexpr uint32_t kCARDOpen = 0x801357A4;
constexpr uint32_t kCARDClose = 0x801358AC;
constexpr uint32_t kCARDCreate = 0x80135DBC;
constexpr uint32_t kCARDRead = 0x801364A0;
constexpr uint32_t kCARDWriteAsync = 0x80136798;
constexpr uint32_t kExit = 0x800E60DC;
constexpr uint32_t kOSResetSystem = 0x80106AF0;
constexpr uint32_t kOSPanic = 0x80105834;

constexpr uint32_t kVISetNextFrameBuffer = 0x8010BD20;
constexpr uint32_t kVISetBlack = 0x8010BD8C;
constexpr uint32_t kVIFlush = 0x8010BC04;
constexpr uint32_t kGXInitFifoBase = 0x800FC694;
constexpr uint32_t kGXSetCPUFifo = 0x800FC77C;
constexpr uint32_t kGXSetGPFifo = 0x800FC88C;
constexpr uint32_t kGXSetDispCopySrc = 0x800FE5E4;
constexpr uint32_t kGXSetDispCopyDst = 0x800FE764;
constexpr uint32_t kGXCopyDisp = 0x800FED40;

constexpr uint32_t kPadButtonA = 0x0100;
constexpr uint32_t kDvdStateDone = 0;
constexpr uint32_t kCardReady = 0;

// Step names at kStepNames, 16 bytes apart.
enum Step : uint32_t { kStepDvd, kStepCardMount, kStepCardCreate, kStepCardWrite, kStepCardRead };

// OSReport is variadic: CR bit 6 clear says no floating-point arguments.
void Report(CpuContext* ctx, uint32_t returnAddress, uint32_t format, uint32_t a = 0, uint32_t b = 0) {
  PpcCrClearInline<6>(ctx);
  Call<kOSReport>(ctx, returnAddress, format, a, b);
}

void ReportFailure(CpuContext* ctx, uint32_t returnAddress, Step step, uint32_t result) {
  Report(ctx, returnAddress, kFailureFormat, kStepNames + 16 * step, result);
}

// The file's entry in the published table whose name equals the guest
// string at `name`, or 0: what the game's DVDOpen walks.
uint32_t FindFile(uint32_t name) {
  const uint32_t table = Xlat::Load32(0x80000038);
  if (table == 0) return 0;
  const uint32_t count = Xlat::Load32(table + 8);
  const uint32_t strings = table + 12 * count;
  for (uint32_t i = 1; i < count; ++i) {
    const uint32_t entry = table + 12 * i;
    const uint32_t word = Xlat::Load32(entry);
    if ((word >> 24) != 0) continue;  // a directory
    const uint32_t text = strings + (word & 0x00FFFFFF);
    uint32_t n = 0;
    while (Xlat::Load8(text + n) == Xlat::Load8(name + n) && Xlat::Load8(name + n) != 0) ++n;
    if (Xlat::Load8(text + n) == Xlat::Load8(name + n)) return entry;
  }
  return 0;
}

bool ReadDataFile(CpuContext* ctx) {
  Call<kDVDInit>(ctx, 0x80016A2C);
  const uint32_t entry = FindFile(kDataFileName);
  if (entry == 0) {
    ReportFailure(ctx, 0x80016A30, kStepDvd, 0);
    return false;
  }
  // The file info: a command block with the file's disc offset at +48 and
  // its length at +52.
  const uint32_t length = Xlat::Load32(entry + 8);
  Xlat::Store32(kDvdFileInfo + 48, Xlat::Load32(entry + 4));
  Xlat::Store32(kDvdFileInfo + 52, length);
  const uint32_t padded = (length + 31u) & ~31u;
  if (padded > 0x100) {
    ReportFailure(ctx, 0x80016A34, kStepDvd, length);
    return false;
  }
  // The asynchronous read answers TRUE; the block then says done, with the
  // transferred size at +32.
  const uint32_t started = Call<kDVDReadAsyncPrio>(ctx, 0x80016A38, kDvdFileInfo, kReadBuffer, padded, 0, 0, 2);
  if (started == 0 || Xlat::Load32(kDvdFileInfo + 12) != kDvdStateDone ||
      Xlat::Load32(kDvdFileInfo + 32) != padded) {
    ReportFailure(ctx, 0x80016A3C, kStepDvd, Xlat::Load32(kDvdFileInfo + 12));
    return false;
  }
  uint32_t end = 0;
  while (end < length && Xlat::Load8(kReadBuffer + end) != '\n') ++end;
  Xlat::Store8(kReadBuffer + end, 0);
  Report(ctx, 0x80016A40, kLineFormat, kReadBuffer);
  return true;
}

void StartTone(CpuContext* ctx) {
  Call<kOSInitAudioSystem>(ctx, 0x80016A50);
  Call<kAIInit>(ctx, 0x80016A54, 0);
  Call<kAIRegisterDMACallback>(ctx, 0x80016A58, kAudioCallback);
  Call<kAIInitDMA>(ctx, 0x80016A5C, kTone, kToneBytes);
  Call<kAIStartDMA>(ctx, 0x80016A60);
}

// Reads a save back; true when it holds the title's bytes.
bool ReadSave(CpuContext* ctx) {
  const uint32_t result = Call<kCARDRead>(ctx, 0x80016A70, kCardFileInfo, kSaveBuffer, kSaveBytes, 0);
  if (result != kCardReady) {
    ReportFailure(ctx, 0x80016A74, kStepCardRead, result);
    return false;
  }
  for (uint32_t i = 0; i < kSaveBytes; ++i) {
    if (Xlat::Load8(kSaveBuffer + i) != SaveByte(i)) {
      ReportFailure(ctx, 0x80016A78, kStepCardRead, i);
      return false;
    }
  }
  return true;
}

bool WriteSave(CpuContext* ctx) {
  for (uint32_t i = 0; i < kSaveBytes; ++i) Xlat::Store8(kSaveBuffer + i, SaveByte(i));
  uint32_t result = Call<kCARDCreate>(ctx, 0x80016A80, 0, kSaveName, kSaveBytes, kCardFileInfo);
  if (result != kCardReady) {
    ReportFailure(ctx, 0x80016A84, kStepCardCreate, result);
    return false;
  }
  result = Call<kCARDWriteAsync>(ctx, 0x80016A88, kCardFileInfo, kSaveBuffer, kSaveBytes, 0, 0);
  Call<kCARDClose>(ctx, 0x80016A8C, kCardFileInfo);
  if (result != kCardReady) {
    ReportFailure(ctx, 0x80016A90, kStepCardWrite, result);
    return false;
  }
  Report(ctx, 0x80016A94, kSaveWrittenText);
  return true;
}

// What a GXInit caller sets up: the FIFO, the display copy, the frame
// buffer, and a state of one colour channel and one TEV stage passing the
// vertex colour.
void SetUpVideo(CpuContext* ctx) {
  Call<kGXInitFifoBase>(ctx, 0x80016C00, kGxFifoObject, kGxFifoBase, kGxFifoSize);
  Call<kGXSetCPUFifo>(ctx, 0x80016C04, kGxFifoObject);
  Call<kGXSetGPFifo>(ctx, 0x80016C08, kGxFifoObject);
  Call<kGXSetDispCopySrc>(ctx, 0x80016C0C, 0, 0, kEfbWidth, kEfbHeight);
  Call<kGXSetDispCopyDst>(ctx, 0x80016C10, kEfbWidth, kEfbHeight);
  Call<kVISetNextFrameBuffer>(ctx, 0x80016C14, kFrameBuffer);
  Call<kVISetBlack>(ctx, 0x80016C18, 0);
  Call<kVIFlush>(ctx, 0x80016C1C);

  StoreVideoState();
}

// One frame's picture: the triangle where this frame puts it, then the
// display copy that ends the frame.
void DrawFrame(CpuContext* ctx, uint32_t frame) {
  StoreTriangle(frame);
  Call<kGXCopyDisp>(ctx, 0x80016C40, kFrameBuffer, 1);
}

// The ending the data file's second line names ("ending" and a digit), read
// back from the file's bytes in the read buffer, where the first line's end
// became a zero; kReturn without one.
Ending ChosenEnding() {
  constexpr uint32_t kLimit = 0x100;
  uint32_t at = 0;
  while (at < kLimit && Xlat::Load8(kReadBuffer + at) != 0) ++at;
  constexpr char kWord[] = "ending ";
  for (uint32_t i = 0; i + 1 < sizeof kWord; ++i) {
    if (++at >= kLimit || Xlat::Load8(kReadBuffer + at) != static_cast<uint8_t>(kWord[i])) return Ending::kReturn;
  }
  const uint32_t digit = Xlat::Load8(kReadBuffer + at + 1) - uint32_t{'0'};
  return digit <= static_cast<uint32_t>(Ending::kUntilClosed) ? static_cast<Ending>(digit) : Ending::kReturn;
}

bool EndsAtTheEndingFrame(Ending ending) { return ending != Ending::kReturn && ending != Ending::kUntilClosed; }

// The ending frame's triangle is blended: a pipeline first compiled in the
// frame the title ends after.
void StoreBlendedDraws() { LoadBp(0x41, 1u | (1u << 3) | (1u << 4) | (5u << 5) | (4u << 8)); }

// None of these returns.
void End(CpuContext* ctx, Ending ending) {
  switch (ending) {
    case Ending::kExit0:
      Call<kExit>(ctx, 0x80016AC4, 0);
      break;
    case Ending::kExit3:
      Call<kExit>(ctx, 0x80016AC8, 3);
      break;
    case Ending::kReset:
      Call<kOSResetSystem>(ctx, 0x80016ACC, 0, 0, 0);
      break;
    case Ending::kPanic:
      // OSPanic(file, line, message): the data file's name, the frame and its first line.
      PpcCrClearInline<6>(ctx);
      Call<kOSPanic>(ctx, 0x80016AD0, kDataFileName, kEndingFrame, kReadBuffer);
      break;
    default:
      break;
  }
}

// The heavy frames, in a stack frame of their own: their calls with more
// than eight arguments pass the rest in its parameter area.
void DrawHeavyFrames(CpuContext* ctx) {
  const uint32_t r1 = ctx->gpr[1];
  ctx->gpr[1] = r1 - 0x40;
  heavy::HeavyFrame frames(g_heavyMode.draws);
  frames.SetUp(ctx);
  for (uint32_t frame = 0; frame < g_heavyMode.frames; ++frame) {
    Xlat::Store32(kFrameCounter, frame);
    frames.StoreFrame(ctx, frame);
    Call<kVIWaitForRetrace>(ctx, 0x80016AB4);
  }
  Xlat::Store32(kFrameCounter, g_heavyMode.frames);
  ctx->gpr[1] = r1;
}

void Entry(CpuContext* ctx) {
  const uint32_t r1 = ctx->gpr[1];
  bool ok = true;
  Report(ctx, 0x80016A10, kHelloText);
  Call<kVIInit>(ctx, 0x80016A14);
  ok = ReadDataFile(ctx) && ok;
  const Ending ending = ChosenEnding();
  StartTone(ctx);
  SetUpVideo(ctx);
  if (g_heavyMode.frames != 0) {
    DrawHeavyFrames(ctx);
    ctx->gpr[1] = r1;
    ctx->gpr[3] = ok ? 0 : 1;
    return;
  }

  Xlat::Store32(kFirstAFrame, 0xFFFFFFFFu);
  Call<kCARDInit>(ctx, 0x80016A64);
  const uint32_t mounted = Call<kCARDMount>(ctx, 0x80016A68, 0, kCardWorkArea, 0);
  if (mounted != kCardReady) {
    ReportFailure(ctx, 0x80016A6C, kStepCardMount, mounted);
    ok = false;
  } else if (Call<kCARDOpen>(ctx, 0x80016A6E, 0, kSaveName, kCardFileInfo) == kCardReady) {
    const bool same = ReadSave(ctx);
    Call<kCARDClose>(ctx, 0x80016A7C, kCardFileInfo);
    if (same) {
      Report(ctx, 0x80016A7E, kSaveFoundText);
      Xlat::Store32(kSaveState, 1);
    } else {
      ok = false;
    }
  }

  const uint32_t frames = ending == Ending::kUntilClosed ? kFramesUntilClosed : kFrames;
  for (uint32_t frame = 0; frame < frames; ++frame) {
    Xlat::Store32(kFrameCounter, frame);
    Call<kPADRead>(ctx, 0x80016AA0, kPadStatus);
    const bool connected = static_cast<int8_t>(Xlat::Load8(kPadStatus + 10)) == 0;
    const bool endingFrame = EndsAtTheEndingFrame(ending) && frame == kEndingFrame;
    // The ending frame saves as A does, so its save is the last thing
    // written before the end.
    bool save = endingFrame;
    if (connected && (Xlat::Load16(kPadStatus) & kPadButtonA) != 0 && Xlat::Load32(kFirstAFrame) == 0xFFFFFFFFu) {
      Xlat::Store32(kFirstAFrame, frame);
      save = true;
    }
    if (save && mounted == kCardReady && Xlat::Load32(kSaveState) == 0) {
      if (WriteSave(ctx)) {
        Xlat::Store32(kSaveState, 2);
      } else {
        ok = false;
      }
    }
    if (endingFrame) StoreBlendedDraws();
    DrawFrame(ctx, frame);
    Call<kVIWaitForRetrace>(ctx, 0x80016AB0);
    if (endingFrame) End(ctx, ending);
  }
  Xlat::Store32(kFrameCounter, frames);
  if (mounted == kCardReady) Call<kCARDUnmount>(ctx, 0x80016AC0, 0);
  ctx->gpr[1] = r1;
  // A window that never closed ends the run as a failed step.
  ctx->gpr[3] = ok && ending != Ending::kUntilClosed ? 0 : 1;
}

// __DVDClearWaitingQueue: the four priority queues of the disc library,
// each an empty circular list (next and prev point at the head).
void ClearWaitingQueue(CpuContext* /*ctx*/) {
  for (uint32_t queue = 0; queue < 4; ++queue) {
    const uint32_t head = kDvdWaitingQueues + 8 * queue;
    Xlat::Store32(head, head);
    Xlat::Store32(head + 4, head);
  }
}

// The DMA callback: counts the first blocks and re-arms the same block.
void AudioCallback(CpuContext* ctx) {
  const uint32_t blocks = Xlat::Load32(kAudioBlocks);
  if (blocks < kCountedAudioBlocks) Xlat::Store32(kAudioBlocks, blocks + 1);
  Call<kAIInitDMA>(ctx, 0x80016B10, kTone, kToneBytes);
}

// Registered as native entries, as a hand-written replacement is: a
// translated registration would need a row in the generated raw-dispatch
// table.
void Register(uint32_t address, const char* name, CpuEntryFn function) {
  TranslatedFunctionRegistry::Register(TranslatedFunctionInfo{
      address, name, 0, 0, 0, reinterpret_cast<const void*>(function), function, 1,
      static_cast<uint8_t>(TranslatedFunctionKind::kNative)});
}

struct Registration {
  Registration() {
    Register(kEntry, "synthetic_title_main", &Entry);
    Register(kAudioCallback, "synthetic_title_audio_callback", &AudioCallback);
    Register(kClearWaitingQueue, "__DVDClearWaitingQueue", &ClearWaitingQueue);
  }
} const g_registration;

}  // namespace

namespace synthetic_title {
HeavyMode g_heavyMode;
}  // namespace synthetic_title
