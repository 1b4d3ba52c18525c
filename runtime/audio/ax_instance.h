// The process-wide AX instance: the state the AX command-list executor keeps
// from list to list (command buffer, nine mix buffers, compressor, statistics)
// and what the DSP side hands it (list length, microcode hash, resampling
// coefficients).
//
// This file holds the executor's part of the instance. The DSP mailbox and AX
// task code keeps its own fields (mail state, reply queue, owed callbacks,
// the instance mutex) in this same record; every caller of the executor
// holds that mutex.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <span>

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

struct AxInstance {
  uint32_t listLength = 0;  // words of the list to run
  uint16_t commandBuffer[kCommandBufferWords] = {};
  uint32_t compressorHoldCounter = 0;
  uint32_t microcodeHash = 0;
  uint16_t coefficients[kCoefficientCount] = {};
  bool coefficientsLoaded = false;
  // Sums wrap in 32 bits; nothing clears them but the commands that set them.
  int32_t mixBuffers[kMixBufferCount][kSamplesPerFrame] = {};
  uint32_t runningVoices = 0;
  uint32_t peakRunningVoices = 0;
  uint32_t listsExecuted = 0;
  std::atomic<bool> reportedUnknownCommand{false};
  std::atomic<bool> reportedTruncation{false};
};

// Created zero-filled on first use; lives until the process ends.
AxInstance& Instance();

// Set by the AX task set-up from the loaded microcode image.
void SetMicrocodeHash(uint32_t hash);
// Host-order values; marks the table loaded.
void SetCoefficientTable(std::span<const uint16_t, kCoefficientCount> values);

}  // namespace AxDspHle
