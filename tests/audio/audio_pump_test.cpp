// The audio pump over real guest memory, the real registry (test callbacks at
// fake addresses) and SDL's dummy driver, with an injected steady clock and
// DetClock set directly.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "runtime/os/guest_os_layout.h"
#include "runtime/os/interrupts.h"
#include "tests/audio/audio_test_support.h"

namespace audio_test {
namespace {

// None of these addresses holds real guest code. A callback exists only once RegisterCallback has
// bound a body to its address, which no test does for kUnregistered, so that one stands for a
// callback the pump cannot look up.
constexpr uint32_t kAiCallback = 0x81F00100;
constexpr uint32_t kTaskCallback = 0x81F00200;
constexpr uint32_t kUnregistered = 0x81F00300;
constexpr uint32_t kTask = 0x80300000;
// Ticks of one 640-byte block at 32 kHz: 640 * 40,500,000 / 128,000.
constexpr uint64_t kBlockTicks = 202500;


class AudioPumpTest : public AudioTest {
 protected:
  // Binding the body to kAiCallback does not make the pump call it. The address must also be
  // handed over through func_800F43BC, directly or by StartDma. The body captures the fixture,
  // which is sound because TearDown clears the callback bodies.
  void RegisterCountingCallback() {
    RegisterCallback<kAiCallback>([this](CpuContext*) { ++callbacks_; });
  }
  int callbacks_ = 0;
};

TEST_F(AudioPumpTest, FirstBlockCompletesOneBlockAfterStartAndIdleDmaCreditsNothing) {
  RegisterCountingCallback();
  // The three entries that StartDma bundles are called one by one here, so that time can pass
  // between programming the DMA and starting it.
  Call(func_800F43BC, {kAiCallback});
  Call(func_800F4400, {kBlockAddress, kBlockBytes});
  // Programmed but not started: time passes without being owed.
  Audio_HLE_Tick(&ctx_, 50000);
  EXPECT_EQ(Accumulator(), 0.0);
  EXPECT_EQ(callbacks_, 0);

  Call(func_800F4488);
  // Tick takes microseconds. 640 bytes at 128,000 bytes per second last 5,000 of them, so 4,999 is
  // one short of a block and the single microsecond after it completes the block.
  Audio_HLE_Tick(&ctx_, 4999);
  EXPECT_EQ(callbacks_, 0);
  Audio_HLE_Tick(&ctx_, 1);
  EXPECT_EQ(callbacks_, 1);

  // Stopped again: nothing more is credited.
  OSStopAudioSystem();
  // 20,000 microseconds would be four blocks if the DMA were still running.
  Audio_HLE_Tick(&ctx_, 20000);
  EXPECT_EQ(callbacks_, 1);
  EXPECT_EQ(Accumulator(), 0.0);
}

TEST_F(AudioPumpTest, TwoSecondStallGivesFourBlocksAndCarriesEightyMilliseconds) {
  RegisterCountingCallback();
  StartDma(kAiCallback);
  Audio_HLE_Poll(&ctx_);  // the thread's first poll only starts its clock
  EXPECT_EQ(Accumulator(), 0.0);
  // The poll cuts the two seconds to 100 ms, and one pump completes at most four blocks of 5 ms.
  // That spends 20 ms and leaves 80 ms in the accumulator.
  AdvanceClock(std::chrono::seconds(2));
  Audio_HLE_Poll(&ctx_);
  EXPECT_EQ(callbacks_, 4);
  EXPECT_NEAR(Accumulator(), 0.080, 1e-9);
  // The carried time is worked off by the next pumps, four blocks at a time.
  Audio_HLE_Poll(&ctx_);
  EXPECT_EQ(callbacks_, 8);
}

TEST_F(AudioPumpTest, PollDeltaIsClampedAndCountsEachIntervalOnce) {
  // The first call has no earlier reading to subtract, so it records the clock and reports 0.
  // Later calls measure from the previous call.
  EXPECT_EQ(ConsumeAudioPollDeltaMicros(), 0u);
  AdvanceClock(std::chrono::microseconds(1234));
  EXPECT_EQ(ConsumeAudioPollDeltaMicros(), 1234u);
  EXPECT_EQ(ConsumeAudioPollDeltaMicros(), 0u);
  // Five seconds are reported as the 100,000 microsecond limit, so a long stall cannot turn into a
  // long burst of audio work.
  AdvanceClock(std::chrono::seconds(5));
  EXPECT_EQ(ConsumeAudioPollDeltaMicros(), 100000u);
  // A clock that moves backwards must give 0. The result is unsigned, so a plain subtraction would
  // come out as a huge delta.
  AdvanceClock(-std::chrono::seconds(1));
  EXPECT_EQ(ConsumeAudioPollDeltaMicros(), 0u);
}

TEST_F(AudioPumpTest, FortyPercentOfABlockLeavesTheRestAsBytesLeft) {
  StartDma(0);
  // 2,000 of 5,000 microseconds is 40 percent of the block, or 256 of its 640 bytes. The
  // remainder, 384, is already a multiple of 32, so the rounding of the count does not show here.
  Audio_HLE_Tick(&ctx_, 2000);
  EXPECT_EQ(AIGetDMABytesLeft(), 384u);  // 640 - 256
  Audio_HLE_Tick(&ctx_, 3000);  // the block completes; the next starts whole
  EXPECT_EQ(AIGetDMABytesLeft(), 640u);
}

TEST_F(AudioPumpTest, ReenteredTickOnlyCreditsTime) {
  int depth = 0;
  int deepest = 0;
  RegisterCallback<kAiCallback>([&](CpuContext* ctx) {
    ++callbacks_;
    ++depth;
    deepest = std::max(deepest, depth);
    // Only the first callback re-enters. The inner call credits another 5,000 microseconds and
    // returns, and the outer loop then finds a second whole block owed. Re-entering from each
    // callback would keep the outer tick supplied until its block limit.
    if (callbacks_ == 1) Audio_HLE_Tick(ctx, 5000);  // a pump point inside the game's callback
    --depth;
  });
  StartDma(kAiCallback);
  Audio_HLE_Tick(&ctx_, 5000);
  EXPECT_EQ(deepest, 1) << "the re-entered tick ran no block of its own";
  EXPECT_EQ(callbacks_, 2) << "the running tick used the time the re-entered one credited";
}

TEST_F(AudioPumpTest, ZeroCallbackIsSilentAndAnUnregisteredOneLogsOnce) {
  const std::string line = "[audio] Audio: AI DMA callback not registered; skipping\n";
  StartDma(0);
  testing::internal::CaptureStderr();
  // 15,000 microseconds complete three blocks, so the zero callback is passed over three times
  // without a message.
  Audio_HLE_Tick(&ctx_, 15000);
  EXPECT_EQ(CountOf(testing::internal::GetCapturedStderr(), line), 0u);

  // The callback is exchanged while the DMA keeps running. The two ticks below complete six blocks
  // with nothing to call, yet the line may appear only once.
  Call(func_800F43BC, {kUnregistered});
  testing::internal::CaptureStderr();
  Audio_HLE_Tick(&ctx_, 15000);
  Audio_HLE_Tick(&ctx_, 15000);
  EXPECT_EQ(CountOf(testing::internal::GetCapturedStderr(), line), 1u);

  // Registering a callback again lets the message come once more.
  Call(func_800F43BC, {kUnregistered});
  testing::internal::CaptureStderr();
  Audio_HLE_Tick(&ctx_, 15000);
  EXPECT_EQ(CountOf(testing::internal::GetCapturedStderr(), line), 1u);
}

TEST_F(AudioPumpTest, CallbackSeesTheRunningFlagAndOwedTaskCallbacksFollowIt) {
  std::vector<std::string> order;
  RegisterCallback<kAiCallback>([&](CpuContext*) {
    order.push_back("ai running=" + std::to_string(Memory::Read32(GuestAi::kCallbackRunning)));
  });
  RegisterCallback<kTaskCallback>([&](CpuContext* ctx) {
    order.push_back("task r3=" + std::to_string(ctx->gpr[3]) +
                    " running=" + std::to_string(Memory::Read32(GuestAi::kCallbackRunning)));
  });
  // The completion callback is read from the task record in guest memory, so its address has to be
  // stored there before the task is handed over.
  Memory::Write32(kTask + AxDspHle::DspTask::kDoneCallback, kTaskCallback);
  Call(func_800F8F88, {kTask});      // DSPAssertTask: one completion owed
  Call(func_800F8DAC, {0xBABE0000});  // an empty list: a second one
  Call(func_800F8DAC, {0x80200000});
  // The order checked below means something only if exactly two completions are waiting, so the
  // test stops here otherwise.
  ASSERT_EQ(AxDspHle::OwedTaskCallbacksForTesting(), 2u);

  StartDma(kAiCallback);
  // This has to come after StartDma, because Call passes arguments through r3 and would overwrite
  // it. Both task callbacks must still see 77, which shows that the callback run before them does
  // not disturb the register.
  ctx_.gpr[3] = 77;
  Audio_HLE_Tick(&ctx_, 5000);
  EXPECT_EQ(order, (std::vector<std::string>{"ai running=1", "task r3=77 running=0", "task r3=77 running=0"}));
  EXPECT_EQ(Memory::Read32(GuestAi::kCallbackRunning), 0u);
  EXPECT_EQ(AxDspHle::OwedTaskCallbacksForTesting(), 0u);
}

TEST_F(AudioPumpTest, CallbackProgramsTheNextBlock) {
  constexpr uint32_t kSecondBlock = 0x80110000;
  std::vector<uint32_t> queued;
  RegisterCallback<kAiCallback>([&](CpuContext*) {
    // The device is kept paused, so nothing drains the queue and its size is exact at the moment
    // the callback runs.
    queued.push_back(AudioBackendTesting::QueuedBytes());
    AIInitDMA(kSecondBlock, 320);
  });
  StartDma(kAiCallback);
  Audio_HLE_Tick(&ctx_, 5000);
  // The reported start address keeps only the bits in 0x1FFFFFE0, so 0x80110000 reads back as
  // 0x00110000.
  EXPECT_EQ(AIGetDMAStartAddr(), kSecondBlock & 0x1FFFFFE0);
  EXPECT_EQ(AIGetDMALength(), 320u);
  // The tick was used up entirely by the first block, so all 320 bytes of the newly programmed one
  // are still to come.
  EXPECT_EQ(AIGetDMABytesLeft(), 320u);
  EXPECT_EQ(queued, std::vector<uint32_t>{640}) << "the block is queued before the callback runs";
}

TEST_F(AudioPumpTest, DeterministicTickRunsOnDetClock) {
  RegisterCountingCallback();
  DetClock::detail::g_enabled = true;
  DetClock::detail::g_now.store(1000);
  // All bits set means that no event is pending, so a caller looking for the earliest deadline
  // passes over the audio.
  EXPECT_EQ(Audio_HLE_DetNextEventTicks(), ~uint64_t{0}) << "idle DMA";
  StartDma(kAiCallback);
  EXPECT_EQ(Audio_HLE_DetNextEventTicks(), 1000u) << "now, before the first poll";

  Audio_HLE_Poll(&ctx_);  // schedules the first block one block from now
  EXPECT_EQ(callbacks_, 0);
  EXPECT_EQ(Audio_HLE_DetNextEventTicks(), 1000u + kBlockTicks);

  // The clock stands at 271,000. The deadline at 203,500 has passed and the next, at 406,000, has
  // not, so exactly one block completes and 135,000 ticks remain.
  DetClock::detail::g_now.store(1000 + kBlockTicks + kBlockTicks / 3);
  Audio_HLE_Poll(&ctx_);
  EXPECT_EQ(callbacks_, 1);
  EXPECT_EQ(Audio_HLE_DetNextEventTicks(), 1000u + 2 * kBlockTicks);
  // Two thirds of the block remain: 640 * 135,000 / 202,500 = 426, low five bits cleared.
  EXPECT_EQ(AIGetDMABytesLeft(), 416u);
  EXPECT_EQ(AIGetDMABytesLeft() & 31u, 0u);

  // A long jump completes at most four blocks; the deadline keeps exact steps.
  DetClock::detail::g_now.store(1000 + 20 * kBlockTicks);
  // The clock is at 4,051,000 and the deadline at 406,000. Four blocks move the deadline by 4 *
  // 202,500 to 1,216,000, still in the past, so the backlog is kept for later polls instead of
  // being dropped.
  Audio_HLE_Poll(&ctx_);
  EXPECT_EQ(callbacks_, 5);
  EXPECT_EQ(Audio_HLE_DetNextEventTicks(), 1000u + 6 * kBlockTicks);
}

TEST_F(AudioPumpTest, DeterministicTickSkipsAnUnregisteredCallbackSilently) {
  DetClock::detail::g_enabled = true;
  StartDma(kUnregistered);
  // SetUp left the deterministic clock at 0, so this first poll sets the deadline to exactly
  // kBlockTicks. The second poll runs at that very tick, which shows that a deadline equal to the
  // current time counts as due.
  Audio_HLE_Poll(&ctx_);
  DetClock::detail::g_now.store(kBlockTicks);
  testing::internal::CaptureStderr();
  Audio_HLE_Poll(&ctx_);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(Audio_HLE_DetNextEventTicks(), 2 * kBlockTicks);
}

// Before this mend a block in unmapped guest memory raised an access
// violation out of the pump, ending the program; now it is an unreadable
// block like any other.
TEST_F(AudioPumpTest, UnreadableBlockDisablesTheDmaWithOneLine) {
  RegisterCountingCallback();
  // No region of the default table covers this address, so the first block cannot be read. The two
  // ticks are worth four blocks, but the DMA is switched off at the first failure and the message
  // is not repeated.
  StartDma(kAiCallback, 0x7F000000);
  testing::internal::CaptureStderr();
  Audio_HLE_Tick(&ctx_, 10000);
  Audio_HLE_Tick(&ctx_, 10000);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(CountOf(err, "[audio] Audio: failed to read DMA buffer; disabling audio DMA\n"), 1u) << err;
  EXPECT_EQ(callbacks_, 0) << "a failed block runs no callback";
  // The fields of g_ai are read under its mutex, as Accumulator does. The lock is taken last,
  // after the ticks have returned.
  std::lock_guard<std::mutex> lock(g_ai.mutex);
  EXPECT_FALSE(g_ai.enabled);
  EXPECT_FALSE(g_ai.tickActive);
}

TEST_F(AudioPumpTest, UnavailableOutputStillCompletesBlocksWithOneLine) {
  // The driver must be replaced before StartDma, which opens the output and reports the failure.
  // For the same reason the capture begins before the start.
  environment_.Set("SDL_AUDIODRIVER", "no-such-driver");
  RegisterCountingCallback();
  testing::internal::CaptureStderr();
  StartDma(kAiCallback);
  Audio_HLE_Tick(&ctx_, 10000);
  const std::string err = testing::internal::GetCapturedStderr();
  // Both blocks still reach the callback although their samples are dropped, so a game that paces
  // itself by these callbacks goes on without sound.
  EXPECT_EQ(callbacks_, 2);
  EXPECT_EQ(CountOf(err, "[audio] Audio: audio backend unavailable; dropping samples\n"), 1u) << err;
  EXPECT_EQ(CountOf(err, "[audio] AIStartDMA: audio backend init failed\n"), 1u) << err;
}

TEST_F(AudioPumpTest, CallbackExceptionClearsTheTickAndRestoresTheContext) {
  RegisterCallback<kAiCallback>([](CpuContext*) { throw Memory::AccessViolation(0x7F000000, 4, "test"); });
  StartDma(kAiCallback);
  // A context other than the fixture's is passed in, so a tick that failed to put the previous one
  // back would leave g_currentCpuContext pointing at it. It needs its own stack pointer in r1.
  CpuContext other{};
  other.gpr[1] = kStack;
  EXPECT_THROW(Audio_HLE_Tick(&other, 5000), Memory::AccessViolation);
  EXPECT_EQ(g_currentCpuContext, &ctx_);
  std::lock_guard<std::mutex> lock(g_ai.mutex);
  EXPECT_FALSE(g_ai.tickActive);
}

TEST_F(AudioPumpTest, DeferredPumpRunsOnAScratchContextWithReschedulingHeldOff) {
  uint32_t countSeen = 0;
  RegisterCallback<kAiCallback>([&](CpuContext* ctx) {
    ++callbacks_;
    countSeen = Memory::Read32(GuestOs::kSchedulerDisableCount);
    ctx->gpr[3] = 0xDEAD;
  });
  StartDma(kAiCallback);
  ctx_.gpr[3] = 5;
  // Takes the zero first reading, so the 5 ms that follow count in full and make exactly one
  // block.
  ConsumeAudioPollDeltaMicros();
  AdvanceClock(std::chrono::milliseconds(5));
  Audio_HLE_PollDeferred();
  EXPECT_EQ(callbacks_, 1);
  // The count is 1 while the callback runs and 0 again afterwards, so the pump has to undo its own
  // increment.
  EXPECT_EQ(countSeen, 1u);
  EXPECT_EQ(ctx_.gpr[3], 5u) << "the interrupted context is untouched";
  EXPECT_EQ(Memory::Read32(GuestOs::kSchedulerDisableCount), 0u);

  // Interrupts off, or deterministic timing on: nothing runs.
  OsHleInternal::DisableInterrupts();
  // The clock moves before each attempt, so a whole block's time has passed and only the state
  // being tested can hold the callback back.
  AdvanceClock(std::chrono::milliseconds(5));
  Audio_HLE_PollDeferred();
  OsHleInternal::EnableInterrupts();
  DetClock::detail::g_enabled = true;
  AdvanceClock(std::chrono::milliseconds(5));
  Audio_HLE_PollDeferred();
  EXPECT_EQ(callbacks_, 1);
}

TEST_F(AudioPumpTest, AiInitKeepsTheRegisteredCallbackWhenAlreadyInitialised) {
  testing::internal::CaptureStderr();
  Call(func_800F47D0, {0x80E00000});
  EXPECT_EQ(Memory::Read32(GuestAi::kInitialised), 1u);
  EXPECT_EQ(Memory::Read32(GuestAi::kCallbackStack), 0x80E00000u);
  Call(func_800F43BC, {kAiCallback});
  // The second call passes a different stack. Neither that stack nor a cleared callback may be
  // stored, because the guest word already says the interface is initialised. The log line still
  // comes on both calls.
  Call(func_800F47D0, {0x80D00000});
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(CountOf(err, "[audio] AIInit_801240b0 called: Audio subsystem initialized (HLE)\n"), 2u) << err;
  EXPECT_EQ(Memory::Read32(GuestAi::kCallbackStack), 0x80E00000u);
  EXPECT_EQ(Memory::Read32(GuestAi::kCallbackCopy), kAiCallback);
  std::lock_guard<std::mutex> lock(g_ai.mutex);
  EXPECT_EQ(g_ai.callback, kAiCallback);
}

TEST_F(AudioPumpTest, RegisterReturnsTheGameWordAndDmaFieldsAreMasked) {
  Memory::Write32(GuestAi::kCallbackCopy, 0x80123456);
  // The value returned is the one found in guest memory, not one the host remembers: the word
  // written above comes back first, then the address stored by this call.
  EXPECT_EQ(Call(func_800F43BC, {kAiCallback}), 0x80123456u);
  EXPECT_EQ(Call(func_800F43BC, {0}), kAiCallback);
  // 0xC0100013 & 0x1FFFFFE0 is 0x00100000, and 0x12345 without its low five bits is 0x12340.
  Call(func_800F4400, {0xC0100013, 0x12345});
  EXPECT_EQ(AIGetDMAStartAddr(), 0x00100000u);
  EXPECT_EQ(AIGetDMALength(), 0x12340u);
  std::lock_guard<std::mutex> lock(g_ai.mutex);
  EXPECT_EQ(g_ai.dmaAddress, 0xC0100013u) << "the pump reads from the address as given";
}

TEST_F(AudioPumpTest, MeterReportsEveryFifteenSecondsAtMostFourTimes) {
  Memory::Write16(kBlockAddress + 6, 0x8000);  // -32768 counts as 32768
  ASSERT_TRUE(AudioBackend::Instance().Init(32000, 2));
  testing::internal::CaptureStderr();
  // 3,000 blocks of 5 ms make 15 seconds, so the loop covers five reporting periods and shows that
  // the fifth stays silent. The loud sample is the only non-zero one in the block.
  for (int i = 0; i < 3000 * 5; ++i) ASSERT_TRUE(PushAudioBlock(kBlockAddress, kBlockBytes));
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(CountOf(err, "[audio] [meter] output peak 32768 of 32767 over the last ~15 s\n"), 4u) << err;
  EXPECT_EQ(AudioMeterReportsForTesting(), 4);
}

TEST_F(AudioPumpTest, RawDumpHoldsEveryBlockInGuestOrder) {
  const fs::path dumpPath = folder_ / "raw.pcm";
  environment_.Set("AUDIO_RAW_DUMP", dumpPath.string());
  ASSERT_TRUE(AudioBackend::Instance().Init(32000, 2));
  std::string expected;
  for (uint32_t i = 0; i < 8; ++i) {
    Memory::Write8(kBlockAddress + i, static_cast<uint8_t>(0x10 + i));
    Memory::Write8(kBlockAddress + 0x1000 + i, static_cast<uint8_t>(0x40 + i));
  }
  ASSERT_TRUE(PushAudioBlock(kBlockAddress, 8));
  ASSERT_TRUE(PushAudioBlock(kBlockAddress + 0x1000, 8));
  for (uint32_t i = 0; i < 8; ++i) expected += static_cast<char>(0x10 + i);
  for (uint32_t i = 0; i < 8; ++i) expected += static_cast<char>(0x40 + i);
  // The file is read with no step that closes it, so each push must have delivered its bytes by
  // the time it returns. Byte-swapped samples would begin 11 10 instead of 10 11.
  EXPECT_EQ(config_test::ReadFile(dumpPath), expected);
}

TEST_F(AudioPumpTest, BlockAcrossTwoRegionsIsPushedSampleBySample) {
  // The last 8 bytes of MEM1 and the first 8 of the window above it: no one
  // mapping covers the block.
  constexpr uint32_t kStraddling = 0x817FFFF8;
  // Guards the premise: if one mapping held all 16 bytes, the test would pass without touching the
  // path for split blocks.
  ASSERT_FALSE(Memory::Contains(kStraddling, 16));
  const fs::path dumpPath = folder_ / "raw.pcm";
  environment_.Set("AUDIO_RAW_DUMP", dumpPath.string());
  ASSERT_TRUE(AudioBackend::Instance().Init(32000, 2));
  std::string bytes;
  for (uint32_t i = 0; i < 16; ++i) {
    // Each big-endian sample is a zero byte followed by an odd number: 0x0001, 0x0003, up to
    // 0x000F. All are distinct, so a lost, repeated or swapped sample shows in the dump.
    bytes += static_cast<char>(i % 2 == 0 ? 0 : i);
    Memory::Write8(kStraddling + i, static_cast<uint8_t>(bytes.back()));
  }
  ASSERT_TRUE(PushAudioBlock(kStraddling, 16));
  EXPECT_EQ(AudioBackendTesting::QueuedBytes(), 16u);
  EXPECT_EQ(config_test::ReadFile(dumpPath), bytes);
  // A zero address and a zero length are both refused with false before anything is queued.
  EXPECT_FALSE(PushAudioBlock(0, 8));
  EXPECT_FALSE(PushAudioBlock(kBlockAddress, 0));
}

}  // namespace
}  // namespace audio_test
