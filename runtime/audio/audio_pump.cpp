// The audio pump: real-time and deterministic ticks over the AI state.
#include <algorithm>
#include <chrono>
#include <optional>

#include "runtime/audio/audio_backend.h"
#include "runtime/audio/audio_interface.h"
#include "runtime/audio/audio_interface_testing.h"
#include "runtime/audio/ax_executor.h"
#include "runtime/audio/dsp_mailbox.h"
#include "runtime/audio/music_attenuation.h"
#include "runtime/cpu/cpu_context.h"
#include "runtime/cpu/det_clock.h"
#include "runtime/cpu/dispatch.h"
#include "runtime/cpu/memory.h"
#include "runtime/cpu/registry.h"
#include "runtime/os/deferred_pumps.h"
#include "runtime/os/interrupts.h"

namespace {

using SteadyClock = std::chrono::steady_clock;

// Bounds the catch-up after a late poll. Time not used up stays in the accumulator, or in the
// deadline, for later ticks.
constexpr int kMaxBlocksPerTick = 4;
// 100 ms, which at 32,000 Hz stereo is 12,800 bytes of sound.
constexpr uint32_t kMaxPollDeltaMicros = 100000;
constexpr uint32_t kOutputChannels = 2;

SteadyClock::time_point (*g_pollClock)() = nullptr;  // null: the steady clock
thread_local std::optional<SteadyClock::time_point> t_lastPoll;

SteadyClock::time_point PollClockNow() { return g_pollClock != nullptr ? g_pollClock() : SteadyClock::now(); }

// The DMA fields copied under the lock, so a block can be delivered with the lock released while
// the game's callback programs the next one into g_ai.
struct DmaSnapshot {
  bool enabled = false;
  uint32_t address = 0;
  uint32_t length = 0;
  uint32_t callback = 0;
  uint32_t rate = 0;

  // Audio_HLE_Tick relies on this test: it divides by the rate, and later by the block's duration,
  // which a zero length would make zero.
  bool Active() const { return enabled && address != 0 && length != 0 && rate != 0; }
};

// The caller holds the mutex. The values must stay in the order of DmaSnapshot's members.
DmaSnapshot SnapshotLocked() {
  return {g_ai.enabled, g_ai.dmaAddress, g_ai.dmaLength, g_ai.callback, g_ai.sampleRate};
}

// A stereo frame is 4 bytes, so 640 bytes at 32,000 Hz last 5 ms, or 202,500 ticks. The product
// needs 64 bits, and the result rounds down.
uint64_t BlockTicks(uint32_t length, uint32_t rate) {
  if (rate == 0) return 0;
  return uint64_t{length} * kAiDetTicksPerSecond / (uint64_t{rate} * 4);
}

// Sets a once-per-process flag; true for the caller that set it.
bool FirstTime(bool AiState::*flag) {
  std::lock_guard<std::mutex> lock(g_ai.mutex);
  if (g_ai.*flag) return false;
  g_ai.*flag = true;
  return true;
}

void DisableDmaAfterFailedRead() {
  // FirstTime takes the mutex itself, so it has to finish before the lock below; std::mutex cannot
  // be locked twice by one thread.
  if (FirstTime(&AiState::readWarned)) ReportAudioProblem("Audio", "failed to read DMA buffer; disabling audio DMA");
  std::lock_guard<std::mutex> lock(g_ai.mutex);
  g_ai.enabled = false;
}

// Clears the tick-active flag on every way out of a tick, exceptions from
// the game's callback included.
class ActiveTickReset {
 public:
  ActiveTickReset() = default;
  // Locks the mutex, so a tick must declare this object before any lock that lasts to the tick's
  // end. Locals are destroyed in reverse order, which releases that lock first.
  ~ActiveTickReset() {
    std::lock_guard<std::mutex> lock(g_ai.mutex);
    g_ai.tickActive = false;
  }
  ActiveTickReset(const ActiveTickReset&) = delete;
  ActiveTickReset& operator=(const ActiveTickReset&) = delete;
};

// The game's AI callback with the callback-running word set around it, then
// the DSP task callbacks owed so far. A callback the registry cannot run is
// skipped (reported once when asked).
void RunGameCallback(uint32_t callback, CpuContext* context, bool reportUnresolved) {
  if (callback == 0) return;
  const TranslatedFunctionInfo* info = FindByAddressPtr(callback);
  if (info != nullptr && info->cpuEntry != nullptr) {
    (void)Memory::TryWrite32(GuestAi::kCallbackRunning, 1);
    InvokeIndirectCpu(callback, context);
    (void)Memory::TryWrite32(GuestAi::kCallbackRunning, 0);
    AxDspHle::ServiceDeferredCallbacks();
    return;
  }
  if (reportUnresolved && FirstTime(&AiState::callbackWarned)) {
    ReportAudioProblem("Audio", "AI DMA callback not registered; skipping");
  }
}

// Pushes one block when the output opens. False when the block could not be
// read or queued (the DMA has then been disabled).
bool DeliverBlock(const DmaSnapshot& block, bool reportUnavailableOutput) {
  if (!AudioBackend::Instance().Init(block.rate, kOutputChannels)) {
    if (reportUnavailableOutput && FirstTime(&AiState::backendWarned)) {
      ReportAudioProblem("Audio", "audio backend unavailable; dropping samples");
    }
    // Counts as delivered, so the game's callback still runs and goes on programming blocks
    // without sound.
    return true;
  }
  if (PushAudioBlock(block.address, block.length)) return true;
  DisableDmaAfterFailedRead();
  return false;
}

// Completes blocks at DetClock deadlines instead of by measured time. The first tick on an
// unscheduled DMA sets the deadline and normally returns: a 640-byte block seen at tick 1,000,000
// is due at 1,202,500. A nested call from the callback leaves at the tickActive test.
void AudioTickDeterministic(CpuContext* context) {
  DmaSnapshot block;
  {
    std::lock_guard<std::mutex> lock(g_ai.mutex);
    block = SnapshotLocked();
    if (!block.Active() || g_ai.tickActive) return;
    const uint64_t ticks = BlockTicks(block.length, block.rate);
    if (ticks == 0) return;
    if (g_ai.detDeadline == 0) g_ai.detDeadline = DetClock::Now() + ticks;
    if (DetClock::Now() < g_ai.detDeadline) return;
    g_ai.tickActive = true;
  }
  ActiveTickReset reset;
  CpuContextScope scope(context != nullptr ? context : GetPersistentCpuContext());
  CpuContext* const current = g_currentCpuContext;
  for (int n = 0; n < kMaxBlocksPerTick; ++n) {
    {
      std::lock_guard<std::mutex> lock(g_ai.mutex);
      if (DetClock::Now() < g_ai.detDeadline) break;
      block = SnapshotLocked();
      // Added to the old deadline and not to the present time, so a late poll does not push back
      // the blocks after it.
      g_ai.detDeadline += BlockTicks(block.length, block.rate);
      g_ai.bytesLeft = 0;
    }
    AxDspHle::AXWii::JoinMix();
    if (!DeliverBlock(block, false)) break;
    RunGameCallback(block.callback, current, false);
    std::lock_guard<std::mutex> lock(g_ai.mutex);
    block = SnapshotLocked();
    g_ai.bytesLeft = block.length;
    // The callback may have programmed a zero address or length, and a block of zero ticks would
    // never move the deadline forward.
    if (!block.Active() || BlockTicks(block.length, block.rate) == 0) break;
  }
  std::lock_guard<std::mutex> lock(g_ai.mutex);
  const uint64_t ticks = BlockTicks(g_ai.dmaLength, g_ai.sampleRate);
  const uint64_t now = DetClock::Now();
  if (ticks != 0 && g_ai.detDeadline > now) {
    // The deadline may belong to a longer block than the one now programmed; the cap keeps
    // bytesLeft within dmaLength.
    const uint64_t remaining = std::min(g_ai.detDeadline - now, ticks);
    // Scaled by the time left and rounded down to 32 bytes: with 100,000 of 202,500 ticks left,
    // 640 bytes give 316, stored as 288.
    g_ai.bytesLeft = static_cast<uint32_t>(uint64_t{g_ai.dmaLength} * remaining / ticks) & ~uint32_t{31};
  }
}

}  // namespace

void Audio_HLE_Tick(CpuContext* context, uint32_t elapsedMicros) {
  DmaSnapshot block;
  {
    std::lock_guard<std::mutex> lock(g_ai.mutex);
    block = SnapshotLocked();
    // No time is credited while the DMA is idle.
    if (!block.Active()) return;
    g_ai.timeAccumulator += elapsedMicros * 0.000001;
    // Re-entered from the game's callback: the running tick uses the time.
    if (g_ai.tickActive) return;
    g_ai.tickActive = true;
  }
  ActiveTickReset reset;
  // The block length of this tick's first snapshot paces the whole tick.
  const double blockSeconds = block.length / (block.rate * 4.0);
  if (!(blockSeconds > 0.0)) return;
  CpuContextScope scope(context != nullptr ? context : GetPersistentCpuContext());
  CpuContext* const current = g_currentCpuContext;
  for (int n = 0; n < kMaxBlocksPerTick; ++n) {
    {
      std::lock_guard<std::mutex> lock(g_ai.mutex);
      // With 5 ms blocks, 12 ms owed completes two blocks and leaves about 2 ms for the next tick.
      if (blockSeconds > g_ai.timeAccumulator) break;
      g_ai.timeAccumulator -= blockSeconds;
      g_ai.bytesLeft = 0;
    }
    AxDspHle::AXWii::JoinMix();
    // A failed block runs no callback and leaves bytes left as it is.
    if (!DeliverBlock(block, true)) return;
    RunGameCallback(block.callback, current, true);
    std::lock_guard<std::mutex> lock(g_ai.mutex);
    // Picks up what the callback has just programmed, so the next pass pushes the new block and
    // not the old one again.
    block = SnapshotLocked();
    g_ai.bytesLeft = block.length;
  }
  std::lock_guard<std::mutex> lock(g_ai.mutex);
  const uint32_t length = g_ai.dmaLength;
  if (length != 0) {
    // The time still owed counts as played from the current block: 2 ms of a 5 ms, 640-byte block
    // is about 256 bytes, leaving about 384. When a full block or more is still owed, bytesLeft
    // keeps its value.
    const double played = length * g_ai.timeAccumulator / blockSeconds;
    if (played < length) g_ai.bytesLeft = length - static_cast<uint32_t>(played);
  }
}

uint32_t ConsumeAudioPollDeltaMicros() {
  const SteadyClock::time_point now = PollClockNow();
  if (!t_lastPoll) t_lastPoll = now;
  const int64_t nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(now - *t_lastPoll).count();
  // Stored whole, before the clamp, so time above the cap is dropped and not carried over: a 250
  // ms gap yields 100,000 and the next call counts from here.
  t_lastPoll = now;
  return static_cast<uint32_t>(std::clamp<int64_t>(nanos / 1000, 0, kMaxPollDeltaMicros));
}

void Audio_HLE_Poll(CpuContext* context) {
  (void)MusicAttenuation::TickGuest();
  if (!DetClock::Enabled()) {
    Audio_HLE_Tick(context, ConsumeAudioPollDeltaMicros());
  } else {
    AudioTickDeterministic(context);
  }
}

void Audio_HLE_PollDeferred() {
  // Returns before the poll clock is read, so time spent with interrupts off is still there for
  // the next real-time poll, up to its cap.
  if (DetClock::Enabled() || !OS_HLE_InterruptsEnabled()) return;
  GuestInterruptCallbackContext scratch;
  OS_HLE_BeginDeferredGuestCallbacks();
  try {
    Audio_HLE_Tick(&scratch.scratch, ConsumeAudioPollDeltaMicros());
  } catch (...) {
    // Begin needs its End on the exception path too, before the exception travels on to the
    // caller.
    OS_HLE_EndDeferredGuestCallbacks();
    throw;
  }
  OS_HLE_EndDeferredGuestCallbacks();
}

uint64_t Audio_HLE_DetNextEventTicks() {
  std::lock_guard<std::mutex> lock(g_ai.mutex);
  if (!SnapshotLocked().Active()) return ~uint64_t{0};
  // An active DMA without a deadline reports the present tick, as due now; the next deterministic
  // tick sets the real deadline.
  return g_ai.detDeadline != 0 ? g_ai.detDeadline : DetClock::Now();
}

void SetAudioPollClockForTesting(SteadyClock::time_point (*clock)()) {
  g_pollClock = clock;
  // A time point from the former clock cannot be compared with one from the new clock.
  t_lastPoll.reset();
}

void ResetAudioInterfaceForTesting() {
  // The mutex member makes AiState unassignable, so the fields are reset one by one; a new field
  // needs its own line here.
  std::lock_guard<std::mutex> lock(g_ai.mutex);
  g_ai.dmaAddress = 0;
  g_ai.dmaStart = 0;
  g_ai.dmaLength = 0;
  g_ai.callback = 0;
  g_ai.enabled = false;
  g_ai.sampleRate = kAiDefaultSampleRate;
  g_ai.bytesLeft = 0;
  g_ai.timeAccumulator = 0.0;
  g_ai.detDeadline = 0;
  g_ai.tickActive = false;
  g_ai.backendWarned = false;
  g_ai.callbackWarned = false;
  g_ai.readWarned = false;
}
