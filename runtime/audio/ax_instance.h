// The process-wide AX instance: the state the AX command-list executor keeps
// from list to list (command buffer, nine mix buffers, compressor, statistics)
// and what the DSP side hands it (list length, microcode hash, resampling
// coefficients).
//
// The executor's fields and the DSP mailbox's (mail state, reply queue, owed
// task callbacks, the coefficient search, the mix-worker controls) share this
// one record. Every caller of the executor holds the instance mutex.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <span>
#include <thread>

namespace AxDspHle {

inline constexpr size_t kCommandBufferWords = 512;
inline constexpr size_t kMixBufferCount = 9;
inline constexpr size_t kSamplesPerFrame = 160;  // 5 ms at 32,000 Hz
inline constexpr size_t kSampleBufferBytes = kSamplesPerFrame * 4;
inline constexpr size_t kCoefficientCount = 2048;  // four tables of 128 phases by 4 taps

// The microcode whose voice records are 236 bytes and whose mixer-control
// word has its own meaning (see ax_voice.h).
inline constexpr uint32_t kCompactPbMicrocodeHash = 0x4E8A8B21;

// The mix buffers, always in this order.
enum MixBuffer : size_t {
  kMainLeft = 0,
  kMainRight,
  kMainSurround,
  kAuxALeft,
  kAuxARight,
  kAuxASurround,
  kAuxBLeft,
  kAuxBRight,
  kAuxBSurround,
};

// An asynchronous mixer's controls. No worker is ever started: mixing runs
// inline on the mailing thread, so the slot only answers "idle".
struct MixWorkerSlot {
  std::thread thread;
  std::mutex mutex;
  std::condition_variable wake;
  std::condition_variable idle;
  bool stop = false;
  bool busy = false;
  bool queued = false;

  MixWorkerSlot() = default;
  MixWorkerSlot(const MixWorkerSlot&) = delete;
  MixWorkerSlot& operator=(const MixWorkerSlot&) = delete;
  // Stops and joins a worker if one runs.
  ~MixWorkerSlot();
  void Shutdown();
};

inline constexpr size_t kMaxDeferredGuestWrites = 48;
inline constexpr size_t kDeferredGuestWriteValues = 96;

// A guest-buffer write that JoinMix applies; nothing here adds any.
struct DeferredGuestWrite {
  uint32_t address = 0;
  int32_t values[kDeferredGuestWriteValues] = {};
};

struct AxInstance {
  // Guards the mailbox, the reply queue, the counters and the mix-worker
  // preference. Not recursive: it is held through a whole mail, command list
  // included, and released before any guest callback runs.
  std::mutex mutex;
  uint32_t mailState = 0;  // 0 idle, 1 list length received, 2 list executed
  bool mailToDspPending = false;
  uint32_t listLength = 0;  // words of the list to run
  uint16_t commandBuffer[kCommandBufferWords] = {};
  std::deque<uint32_t> replyQueue;  // mails from the DSP, oldest first
  uint32_t lastReply = 0;
  uint32_t compressorHoldCounter = 0;
  uint32_t owedTaskCallbacks = 0;
  uint32_t microcodeHash = 0;
  bool coefficientsAttempted = false;  // the coefficient file is looked for once per process
  bool coefficientsLoaded = false;
  uint16_t coefficients[kCoefficientCount] = {};
  // Sums wrap in 32 bits; nothing clears them but the commands that set them.
  int32_t mixBuffers[kMixBufferCount][kSamplesPerFrame] = {};
  uint32_t runningVoices = 0;
  uint32_t peakRunningVoices = 0;
  uint32_t listsExecuted = 0;
  std::atomic<bool> reportedUnknownCommand{false};
  std::atomic<bool> reportedTruncation{false};
  MixWorkerSlot mixWorker;
  bool mixWorkerPreference = true;  // stored, not acted upon
  uint32_t deferredGuestWriteCount = 0;
  DeferredGuestWrite deferredGuestWrites[kMaxDeferredGuestWrites];
};

// Created zero-filled on first use; lives until the process ends.
AxInstance& Instance();

// Set by the AX task set-up from the loaded microcode image.
void SetMicrocodeHash(uint32_t hash);
// Host-order values; marks the table loaded.
void SetCoefficientTable(std::span<const uint16_t, kCoefficientCount> values);

}  // namespace AxDspHle
