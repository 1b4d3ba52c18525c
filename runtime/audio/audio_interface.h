// The console's audio interface (AI) as the game's audio library drives it,
// and the pump that turns the passing of time into completed DMA blocks.
//
// The game names a block of big-endian 16-bit stereo samples in guest memory,
// registers a completion callback and starts the DMA. The replacements below
// only record that; the pump, called at the runtime's pump points (the
// scheduler's idle loop, the video pacing sleep, the renderer's frame wait,
// the re-enabling of interrupts), hands every due block to the output
// stream, runs the game's callback (which programs the next block and mails
// the DSP) and then the DSP task callbacks the mailbox owes. Audio never
// advances on a thread of its own.
//
// Guest-facing replacements take their arguments as the guest passed them
// (AbiRawCpuThunk over the C signature); each also has a host slot named
// after its guest address.
#pragma once

#include <cstdint>
#include <mutex>

struct CpuContext;

// The game's audio-library words this build reads and writes (big-endian).
namespace GuestAi {
inline constexpr uint32_t kCallbackCopy = 0x802710FC;  // the game's copy of the DMA callback
inline constexpr uint32_t kCallbackStack = 0x80271100;
inline constexpr uint32_t kInitialised = 0x80271108;
inline constexpr uint32_t kCallbackRunning = 0x8027110C;  // 1 while the pump runs the game's callback
}  // namespace GuestAi

inline constexpr uint32_t kAiDefaultSampleRate = 32000;
// DetClock ticks per second.
inline constexpr uint64_t kAiDetTicksPerSecond = 40500000;

// The audio interface's state. One process-wide record; every field is read
// and written under `mutex`, which is never held while the output stream, the
// mixer, the DSP task callbacks or guest code run, so those may re-enter the
// replacements and the pumps.
struct AiState {
  std::mutex mutex;
  uint32_t dmaAddress = 0;  // as passed to AIInitDMA; 0 means no DMA
  uint32_t dmaStart = 0;    // the address within 0x1FFFFFE0
  uint32_t dmaLength = 0;   // bytes, within 0xFFFE0
  uint32_t callback = 0;
  bool enabled = false;
  uint32_t sampleRate = kAiDefaultSampleRate;
  uint32_t bytesLeft = 0;
  double timeAccumulator = 0.0;  // seconds owed and not yet turned into blocks
  uint64_t detDeadline = 0;      // DetClock tick of the next block; 0 = not scheduled
  bool tickActive = false;       // a pump is running blocks
  bool backendWarned = false;
  bool callbackWarned = false;
  bool readWarned = false;
};

extern AiState g_ai;

// "[audio] <tag>: <text>" on standard error, flushed.
void ReportAudioProblem(const char* tag, const char* text);

// ---- Replacements of the game's AI calls.
void AIInit(uint32_t callbackStack);
void AIInitDMA(uint32_t address, uint32_t length);
// The previous callback as the game's own word held it.
uint32_t AIRegisterDMACallback(uint32_t callback);
void AIStartDMA();
// Opens the output at the current sample rate; OSInitAudioSystem calls it.
void AIClockInit();
// Not bound in this game.
uint32_t AICheckInit();
uint32_t AIGetDMABytesLeft();
uint32_t AIGetDMAStartAddr();
uint32_t AIGetDMALength();
uint32_t AIGetDSPSampleRate();

// ---- The pump.
// Credits the elapsed time while a DMA runs and completes at most four due
// blocks on `context` (null: the persistent guest context).
void Audio_HLE_Tick(CpuContext* context, uint32_t elapsedMicros);
// The scheduler idle loop's pump: real time, or DetClock when deterministic
// timing is on.
void Audio_HLE_Poll(CpuContext* context);
// The pump of the pacing, frame-wait and interrupt-enable points: real time
// only, on a scratch copy of the current guest context, with guest
// rescheduling held off.
void Audio_HLE_PollDeferred();
// DetClock tick of the next block completion; all ones while DMA is idle.
uint64_t Audio_HLE_DetNextEventTicks();
// Reads one block from guest memory, meters it, dumps it and queues it on
// the output stream. False when nothing could be queued.
bool PushAudioBlock(uint32_t address, uint32_t length);
// Microseconds since this thread's previous call (0 on its first), clamped
// to 0..100,000. Both real-time pumps share it, so time is credited once.
uint32_t ConsumeAudioPollDeltaMicros();

// Host slots at the bound guest addresses.
extern "C" void func_800F47D0(CpuContext* ctx);  // AIInit
extern "C" void func_800F4400(CpuContext* ctx);  // AIInitDMA
extern "C" void func_800F43BC(CpuContext* ctx);  // AIRegisterDMACallback
extern "C" void func_800F4488(CpuContext* ctx);  // AIStartDMA
