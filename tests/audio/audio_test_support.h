// Shared set-up of the audio interface, mailbox, ARAM and output tests:
// guest memory mapped with the default region table and zeroed, an empty
// registry for test callbacks at fake addresses, SDL's "dummy" audio driver
// with devices kept paused (so queued sizes are exact), a synthetic
// coefficient file in a temporary folder, and every piece of audio state
// back at its start.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "runtime/audio/aram.h"
#include "runtime/audio/aram_testing.h"
#include "runtime/audio/audio_backend.h"
#include "runtime/audio/audio_backend_testing.h"
#include "runtime/audio/audio_interface.h"
#include "runtime/audio/audio_interface_testing.h"
#include "runtime/audio/ax_instance.h"
#include "runtime/audio/ax_mix_memory.h"
#include "runtime/audio/dsp_mailbox.h"
#include "runtime/audio/dsp_mailbox_testing.h"
#include "runtime/disc/guest_callback_queue.h"
#include "runtime/cpu/cpu_context.h"
#include "runtime/cpu/det_clock.h"
#include "runtime/cpu/memory.h"
#include "runtime/cpu/registry.h"
#include "runtime/cpu/registry_testing.h"
#include "tests/config/config_test_support.h"
#include "tests/support/guest_callbacks.h"

namespace audio_test {
namespace fs = std::filesystem;

constexpr uint32_t kStack = 0x80F00000;
constexpr uint32_t kBlockAddress = 0x80100000;
constexpr uint32_t kBlockBytes = 640;  // 5 ms of 32 kHz 16-bit stereo
constexpr double kBlockSeconds = 0.005;

// The test's steady clock: moved only by the test.
inline std::chrono::steady_clock::time_point& FakeNow() {
  static std::chrono::steady_clock::time_point now{};
  return now;
}
inline std::chrono::steady_clock::time_point FakeClock() { return FakeNow(); }
inline void AdvanceClock(std::chrono::microseconds by) { FakeNow() += by; }

using guest_callbacks::CallbackBodies;
using guest_callbacks::RegisterCallback;

// How often `part` stands in `text`.
inline size_t CountOf(const std::string& text, const std::string& part) {
  size_t count = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++count;
  return count;
}

// A valid coefficient file: value i is i, big-endian.
inline std::string CoefficientBytes(size_t size = AxDspHle::kCoefficientFileBytes) {
  std::string bytes(size, '\0');
  for (size_t i = 0; i + 1 < size; i += 2) {
    bytes[i] = static_cast<char>((i / 2) >> 8);
    bytes[i + 1] = static_cast<char>(i / 2);
  }
  return bytes;
}

inline fs::path CoefficientPathUnder(const fs::path& root) {
  return root / "runtime" / "assets" / "dsp" / "dsp_coef.bin";
}

class AudioTest : public testing::Test {
 protected:
  void SetUp() override {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    Memory::Init(Memory::Config::WiiDefaults());
    AxDspHle::RefreshMixMemoryMap();
    ResetTranslatedFunctionRegistryForTesting();
    CallbackBodies().clear();
    environment_.Set("SDL_AUDIODRIVER", "dummy");
    environment_.Unset("AUDIO_RAW_DUMP");
    environment_.Unset("BRINDLE_TRACE_IO");
    AudioBackendTesting::Reset();
    AudioBackendTesting::KeepDevicePaused(true);
    ResetAudioInterfaceForTesting();
    ResetAudioMeterForTesting();
    ResetAudioRawDumpForTesting();
    ResetAramCallsForTesting();
    AxDspHle::ResetDspMailboxForTesting();
    AxDspHle::ResetCoefficientSearchForTesting();
    config_test::WriteFile(CoefficientPathUnder(folder_.path()), CoefficientBytes());
    AxDspHle::SetCoefficientSearchFoldersForTesting(std::nullopt, folder_.path());
    ResetGuestCallbackQueueForTesting();
    DetClock::detail::g_enabled = false;
    DetClock::detail::g_now.store(0);
    FakeNow() = std::chrono::steady_clock::time_point{} + std::chrono::hours(1);
    SetAudioPollClockForTesting(&FakeClock);
    ctx_ = CpuContext{};
    ctx_.gpr[1] = kStack;
    scope_ = std::make_unique<CpuContextScope>(&ctx_);
  }

  void TearDown() override {
    scope_.reset();
    SetAudioPollClockForTesting(nullptr);
    DetClock::detail::g_enabled = false;
    DetClock::detail::g_now.store(0);
    AxDspHle::ClearCoefficientSearchFoldersForTesting();
    AxDspHle::ResetCoefficientSearchForTesting();
    AxDspHle::ResetDspMailboxForTesting();
    ResetAudioRawDumpForTesting();
    ResetAudioInterfaceForTesting();
    AudioBackendTesting::KeepDevicePaused(false);
    AudioBackendTesting::Reset();
    ResetTranslatedFunctionRegistryForTesting();
    CallbackBodies().clear();
  }

  // A guest-ABI call: the arguments in r3 upward, the result from r3.
  uint32_t Call(void (*entry)(CpuContext*), std::vector<uint32_t> arguments = {}) {
    for (size_t i = 0; i < arguments.size(); ++i) ctx_.gpr[3 + i] = arguments[i];
    entry(&ctx_);
    return ctx_.gpr[3];
  }

  // Programs and starts a DMA of one block through the guest-ABI entries.
  void StartDma(uint32_t callback, uint32_t address = kBlockAddress, uint32_t length = kBlockBytes) {
    Call(func_800F43BC, {callback});
    Call(func_800F4400, {address, length});
    Call(func_800F4488);
  }

  static double Accumulator() {
    std::lock_guard<std::mutex> lock(g_ai.mutex);
    return g_ai.timeAccumulator;
  }

  config_test::TempFolder folder_;
  config_test::ScopedEnvironment environment_;
  CpuContext ctx_{};
  std::unique_ptr<CpuContextScope> scope_;
};

}  // namespace audio_test
