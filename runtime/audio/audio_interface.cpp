/*
 * Records the DMA the game programs and answers its queries from that record, without moving a
 * sample itself. AIInitDMA stores the block, AIRegisterDMACallback the function to run after it,
 * and AIStartDMA sets the flag that lets the pump act on both. The state sits in g_ai under its
 * mutex, with a few words mirrored in guest memory. The lock is released before the output is
 * opened.
 */
#include "runtime/audio/audio_interface.h"

#include <cstdio>

#include "runtime/audio/audio_backend.h"
#include "runtime/cpu/abi.h"
#include "runtime/cpu/memory.h"

AiState g_ai;

namespace {

constexpr uint32_t kDmaStartMask = 0x1FFFFFE0;
// Lengths become multiples of 32 up to 1,048,544 bytes: 0x290 is kept as 0x280. The start mask
// also drops the top three address bits, so 0x80345678 becomes 0x00345660.
constexpr uint32_t kDmaLengthMask = 0xFFFE0;

// A guest word the game's library owns; a read that faults counts as 0.
uint32_t ReadGuestWordOrZero(uint32_t address) {
  uint32_t value = 0;
  if (!Memory::TryRead32(address, value)) return 0;
  return value;
}

void WriteGuestWord(uint32_t address, uint32_t value) { (void)Memory::TryWrite32(address, value); }

bool OpenOutput(uint32_t rate, const char* tag) {
  if (AudioBackend::Instance().Init(rate, 2)) return true;
  ReportAudioProblem(tag, "audio backend init failed");
  return false;
}

}  // namespace

void ReportAudioProblem(const char* tag, const char* text) {
  std::fprintf(stderr, "[audio] %s: %s\n", tag, text);
  std::fflush(stderr);
}

void AIInit(uint32_t callbackStack) {
  // Read before the words below are written. A repeated call then keeps the registered callback
  // and resets only the rate; an unreadable word counts as a first call.
  const bool alreadyInitialised = ReadGuestWordOrZero(GuestAi::kInitialised) == 1;
  {
    std::lock_guard<std::mutex> lock(g_ai.mutex);
    g_ai.sampleRate = kAiDefaultSampleRate;
    if (!alreadyInitialised) {
      g_ai.callback = 0;
      g_ai.callbackWarned = false;
      g_ai.readWarned = false;
    }
  }
  if (!alreadyInitialised) {
    WriteGuestWord(GuestAi::kCallbackCopy, 0);
    WriteGuestWord(GuestAi::kCallbackRunning, 0);
    WriteGuestWord(GuestAi::kCallbackStack, callbackStack);
    WriteGuestWord(GuestAi::kInitialised, 1);
  }
  if (OpenOutput(kAiDefaultSampleRate, "AIInit")) {
    std::fprintf(stderr, "[audio] AIInit_801240b0 called: Audio subsystem initialized (HLE)\n");
    std::fflush(stderr);
  }
}

void AIInitDMA(uint32_t address, uint32_t length) {
  std::lock_guard<std::mutex> lock(g_ai.mutex);
  g_ai.dmaAddress = address;
  // Serves AIGetDMAStartAddr; the pump reads the samples through the unmasked dmaAddress.
  g_ai.dmaStart = address & kDmaStartMask;
  g_ai.dmaLength = length & kDmaLengthMask;
  g_ai.bytesLeft = g_ai.dmaLength;
}

uint32_t AIRegisterDMACallback(uint32_t callback) {
  // Has to come before the write, which replaces the value to be returned.
  const uint32_t previous = ReadGuestWordOrZero(GuestAi::kCallbackCopy);
  WriteGuestWord(GuestAi::kCallbackCopy, callback);
  std::lock_guard<std::mutex> lock(g_ai.mutex);
  g_ai.callback = callback;
  g_ai.callbackWarned = false;
  return previous;
}

void AIStartDMA() {
  {
    std::lock_guard<std::mutex> lock(g_ai.mutex);
    g_ai.sampleRate = kAiDefaultSampleRate;
    g_ai.enabled = true;
    g_ai.bytesLeft = g_ai.dmaLength;
    // Zero means unscheduled: a deterministic tick that starts with it counts one full block from
    // its own time.
    g_ai.detDeadline = 0;
  }
  (void)OpenOutput(kAiDefaultSampleRate, "AIStartDMA");
}

void AIClockInit() {
  uint32_t rate;
  {
    std::lock_guard<std::mutex> lock(g_ai.mutex);
    rate = g_ai.sampleRate;
  }
  (void)OpenOutput(rate, "__AIClockInit");
}

uint32_t AICheckInit() { return ReadGuestWordOrZero(GuestAi::kInitialised); }

uint32_t AIGetDMABytesLeft() {
  std::lock_guard<std::mutex> lock(g_ai.mutex);
  return g_ai.bytesLeft;
}

uint32_t AIGetDMAStartAddr() {
  std::lock_guard<std::mutex> lock(g_ai.mutex);
  return g_ai.dmaStart;
}

uint32_t AIGetDMALength() {
  std::lock_guard<std::mutex> lock(g_ai.mutex);
  return g_ai.dmaLength;
}

uint32_t AIGetDSPSampleRate() {
  std::lock_guard<std::mutex> lock(g_ai.mutex);
  return g_ai.sampleRate == 48000 ? 1 : 0;
}

extern "C" void func_800F47D0(CpuContext* ctx) { AbiRawCpuThunk<&AIInit>::Invoke(ctx); }
extern "C" void func_800F4400(CpuContext* ctx) { AbiRawCpuThunk<&AIInitDMA>::Invoke(ctx); }
extern "C" void func_800F43BC(CpuContext* ctx) { AbiRawCpuThunk<&AIRegisterDMACallback>::Invoke(ctx); }
extern "C" void func_800F4488(CpuContext* ctx) { AbiRawCpuThunk<&AIStartDMA>::Invoke(ctx); }
