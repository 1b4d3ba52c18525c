// The command-list executor: list control flow, each command's effect on the
// mix buffers and guest memory, the compressor and the statistics line.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/audio/ax_test_support.h"

namespace ax_test {
namespace {

// A buffer is 160 samples of 32 bits, or 640 bytes. Commands that take several buffers from one
// address expect them one behind another at that distance.
constexpr uint32_t kBuffers = 0x80020000;  // guest sample buffers, 640 bytes apart
constexpr uint32_t kOut = 0x80030000;

TEST_F(AxTest, LengthZeroOnlyResetsTheRunningVoiceCount) {
  Instance().runningVoices = 7;
  // An end command waits in the first word. If the executor read it despite the zero length, the
  // list would be counted and a statistics line printed.
  Instance().commandBuffer[0] = 15;
  Instance().listLength = 0;
  testing::internal::CaptureStderr();
  AXWii::ExecuteGcCommandList();
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(Instance().runningVoices, 0u);
  EXPECT_EQ(Instance().listsExecuted, 0u);
}

TEST_F(AxTest, ListWithoutEndCommandRunsToItsLengthWithoutStatistics) {
  FillS32(kBuffers, 5);
  testing::internal::CaptureStderr();
  // Command 7 stands behind the three others on purpose: had one of them taken an argument, it
  // would have swallowed the 7 and the main mix would stay unchanged.
  RunList(CommandList().Op(10).Op(11).Op(12).Op(7).Addr(kBuffers));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(MixBuffer(kMainLeft), std::vector<int32_t>(kSamplesPerFrame, 5));
  EXPECT_EQ(Instance().listsExecuted, 0u);

  // 10, 11 and 12 take no arguments: the 15 right after them ends the list.
  testing::internal::CaptureStderr();
  RunList(CommandList().Op(10).Op(15));
  EXPECT_NE(testing::internal::GetCapturedStderr().find("1 command lists"), std::string::npos);
  // Only the end command counts a list, so the first run, which merely reached its length, left
  // the counter at 0.
  EXPECT_EQ(Instance().listsExecuted, 1u);
}

TEST_F(AxTest, UnknownCommandEndsTheListAndIsReportedOnce) {
  FillS32(kBuffers, 1000);
  // Command 7 takes word 0 and its address words 1 and 2, so the unknown command 20, or 0x14,
  // stands at word 3 as the message says.
  const CommandList list = CommandList().Op(7).Addr(kBuffers).Op(20).Op(15);
  testing::internal::CaptureStderr();
  RunList(list);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "[audio] unknown AX command 0x0014 at word 3; abandoning the command list\n");
  EXPECT_EQ(MixBuffer(kMainLeft)[0], 1000) << "the command before it took effect";
  EXPECT_EQ(Instance().listsExecuted, 0u) << "the end command after it never ran";

  // The same list is abandoned again, but without a message, so a game that repeats it in each
  // frame does not flood the log.
  testing::internal::CaptureStderr();
  RunList(list);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST_F(AxTest, ArgumentsPastTheBufferReadZeroAndEndTheList) {
  // Nine buffers of 1 << 20 are large enough that even a small volume would visibly change the
  // mix.
  FillS32(kBuffers, 1 << 20, 9 * kSamplesPerFrame);
  for (size_t n = 0; n < kMixBufferCount; ++n) SetMixBuffer(n, 3);
  CommandList list;
  // Command 10 takes no arguments, so the filler carries the executor word by word to 509. The
  // address fills the last two words, and the three volumes would lie beyond the buffer.
  list.words.assign(kCommandBufferWords, 10);
  list.words[509] = 1;  // mix with volumes: its address is words 510 and 511
  list.words[510] = static_cast<uint16_t>(kBuffers >> 16);
  list.words[511] = static_cast<uint16_t>(kBuffers);
  testing::internal::CaptureStderr();
  RunList(list);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  for (size_t n = 0; n < kMixBufferCount; ++n) {
    EXPECT_EQ(MixBuffer(n), std::vector<int32_t>(kSamplesPerFrame, 3)) << "volumes read as 0, buffer " << n;
  }

  // The same command with its volumes inside the buffer does add.
  RunList(CommandList().Op(1).Addr(kBuffers).Word(0x8000).Word(0x4000).Word(0x2000));
  // The mix still holds 3 from the first run. Volume 0x8000 is 1.0, 0x4000 a half and 0x2000 a
  // quarter, applied here to the main, AUX A and AUX B buffers respectively.
  EXPECT_EQ(MixBuffer(kMainLeft)[0], 3 + (1 << 20));
  EXPECT_EQ(MixBuffer(kAuxARight)[0], 3 + (1 << 19));
  EXPECT_EQ(MixBuffer(kAuxBSurround)[0], 3 + (1 << 18));
}

TEST_F(AxTest, SelfChainedListStopsAfter4096Commands) {
  FillS32(kBuffers, 1);
  // Each pass adds the buffer to the main mix, then continues in itself.
  RunList(CommandList().Op(9).Addr(kBuffers).Op(13).Addr(kListAddress).Word(6));
  // A pass is two commands, the add and the continuation, so 4,096 / 2 passes each add 1. Without
  // the limit a list that continues in itself would never return.
  EXPECT_EQ(MixBuffer(kMainLeft)[0], 2048) << "4,096 commands: 2,048 passes";
  EXPECT_EQ(Instance().listsExecuted, 0u);
}

TEST_F(AxTest, ContinuedListReplacesTheBufferAndLength) {
  constexpr uint32_t kSecond = 0x80011000;
  FillS32(kBuffers, 4);
  WriteWords(kSecond, CommandList().Op(7).Addr(kBuffers).Op(15).words);
  // The 17 behind the continuation would store the buffer negated in main left, so a leftover run
  // of the first list would show as -4.
  RunList(CommandList().Op(13).Addr(kSecond).Word(4).Op(17).Addr(kBuffers));
  EXPECT_EQ(MixBuffer(kMainLeft)[0], 4) << "the continued list ran, not the rest of the first";
  EXPECT_EQ(Instance().listsExecuted, 1u);
  EXPECT_EQ(Instance().listLength, 4u);

  // A continuation of 0 words ends the run.
  RunList(CommandList().Op(13).Addr(kSecond).Word(0).Op(15));
  // The counter still stands at 1 from the previous run, so the 15 behind the empty continuation
  // was not reached.
  EXPECT_EQ(Instance().listsExecuted, 1u);
}

TEST_F(AxTest, LongListIsTruncatedWithOneMessage) {
  std::vector<uint16_t> words(600, 10);
  WriteWords(kListAddress, words);
  // The marker in the last slot shows that the copy fills the buffer completely: word 511 must
  // become 10. The second copy checks that truncation is reported only once.
  Instance().commandBuffer[kCommandBufferWords - 1] = 99;
  testing::internal::CaptureStderr();
  AXWii::CopyCmdList(kListAddress, 600);
  AXWii::CopyCmdList(kListAddress, 600);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "[audio] command list of 600 words exceeds the 512-word buffer; truncating\n");
  EXPECT_EQ(Instance().commandBuffer[kCommandBufferWords - 1], 10);
  EXPECT_EQ(Instance().listLength, 0u) << "copying leaves the length alone";
}

TEST_F(AxTest, StatisticsLineAtCounts1And100AndThousandsUpTo12000) {
  Instance().listLength = 1;
  Instance().commandBuffer[0] = 15;
  testing::internal::CaptureStderr();
  // The executor leaves the buffer and length in place, so the one-word list can be run again
  // without copying. 13,500 runs go past 13,000 to show that no line follows the one at 12,000.
  for (int i = 0; i < 13500; ++i) AXWii::ExecuteGcCommandList();
  const std::string text = testing::internal::GetCapturedStderr();
  std::vector<std::string> expected = {"1", "100"};
  for (int n = 1000; n <= 12000; n += 1000) expected.push_back(std::to_string(n));
  std::string lines;
  for (const std::string& count : expected) {
    lines += "[audio] [ax-gc] ucode crc 00000000: " + count + " command lists, 0 running voices now, peak 0\n";
  }
  EXPECT_EQ(text, lines);
  EXPECT_EQ(Instance().listsExecuted, 13500u);
}

TEST_F(AxTest, StatisticsShowHashAndPeakAndResetThePeak) {
  SetMicrocodeHash(0x12345678);
  // Two runs take the count from 98 to 100. The peak of 9 must survive the silent 99th list and
  // appear in the next line, and only that line sets it back to 0.
  Instance().listsExecuted = 98;
  Instance().peakRunningVoices = 9;
  Instance().listLength = 1;
  Instance().commandBuffer[0] = 15;
  testing::internal::CaptureStderr();
  AXWii::ExecuteGcCommandList();  // 99: no line, peak kept
  AXWii::ExecuteGcCommandList();  // 100
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "[audio] [ax-gc] ucode crc 12345678: 100 command lists, 0 running voices now, peak 9\n");
  EXPECT_EQ(Instance().peakRunningVoices, 0u);
}

TEST_F(AxTest, InitialiseMixBuffers) {
  struct Case {
    uint32_t initial;
    int16_t step;
    std::vector<int32_t> first3;
  };
  // There is one case for each mix buffer, in buffer order. A record is three words: the initial
  // value's high half, its low half and the signed step added from one sample to the next.
  const Case cases[kMixBufferCount] = {
      {0, 7, {0, 0, 0}},          // initial 0 clears, whatever the step
      {100, 0, {100, 100, 100}},  //
      {100, -3, {100, 97, 94}},   //
      {0x12345678, 1, {0x12345678, 0x12345679, 0x1234567A}},
      {0x7FFFFFFF, 1, {0x7FFFFFFF, INT32_MIN, INT32_MIN + 1}},  // wraps
      {1, 0, {1, 1, 1}},
      {0, 0, {0, 0, 0}},
      {5, 5, {5, 10, 15}},
      {0xFFFFFFFF, -1, {-1, -2, -3}},
  };
  std::vector<uint16_t> block;
  for (const Case& c : cases) {
    block.push_back(static_cast<uint16_t>(c.initial >> 16));
    block.push_back(static_cast<uint16_t>(c.initial));
    block.push_back(static_cast<uint16_t>(c.step));
  }
  WriteWords(kBuffers, block);
  // A value that no case expects, so a buffer the command failed to write would be noticed.
  for (size_t n = 0; n < kMixBufferCount; ++n) SetMixBuffer(n, 77);
  RunList(CommandList().Op(0).Addr(kBuffers));
  for (size_t n = 0; n < kMixBufferCount; ++n) {
    const std::vector<int32_t> buffer = MixBuffer(n);
    EXPECT_EQ(std::vector<int32_t>(buffer.begin(), buffer.begin() + 3), cases[n].first3) << "buffer " << n;
    // Here the whole buffer is compared, because a step of 7 applied by mistake must not show up
    // in later samples either.
    if (cases[n].initial == 0) {
      EXPECT_EQ(buffer, std::vector<int32_t>(kSamplesPerFrame, 0)) << "buffer " << n;
    }
  }
}

TEST_F(AxTest, SetMainFromOneBuffer) {
  FillS32(kBuffers, 1000);
  // The command has to clear surround as well as fill left and right, so surround starts with
  // something to clear.
  SetMixBuffer(kMainSurround, 9);
  RunList(CommandList().Op(17).Addr(kBuffers));
  EXPECT_EQ(MixBuffer(kMainLeft), std::vector<int32_t>(kSamplesPerFrame, -1000));
  EXPECT_EQ(MixBuffer(kMainRight), std::vector<int32_t>(kSamplesPerFrame, 1000));
  EXPECT_EQ(MixBuffer(kMainSurround), std::vector<int32_t>(kSamplesPerFrame, 0));

  // Command 7 stores instead of adding: main left holds -1000 at this point, and a sum would give
  // 0.
  RunList(CommandList().Op(7).Addr(kBuffers));
  EXPECT_EQ(MixBuffer(kMainLeft), std::vector<int32_t>(kSamplesPerFrame, 1000));
}

TEST_F(AxTest, CompressorAttacksOnLoudFramesAndReleasesOnQuietOnes) {
  constexpr uint32_t kTable = 0x80040000;
  constexpr uint16_t kThreshold = 10000;
  constexpr uint16_t kHold = 2;
  // Attack gains (offset 0) halve; the release gains for a counter of 2 quarter.
  WriteWords(kTable, std::vector<uint16_t>(kSamplesPerFrame, 0x4000));
  // A gain curve has 160 words of 16 bits, or 320 bytes. The release curves start 3,200 bytes into
  // the table and are picked by the hold counter, so a counter of 2 reads from offset 3,840. As a
  // gain, 0x8000 is 1.0.
  WriteWords(kTable + kHold * 320 + 3200, std::vector<uint16_t>(kSamplesPerFrame, 0x2000));
  const CommandList compress = CommandList().Op(18).Word(kThreshold).Word(kHold).Addr(kTable);

  SetMixBuffer(kMainLeft, 100);
  SetMixBuffer(kMainRight, 100);
  // Loudness goes by magnitude and either channel is enough: this one negative sample on the right
  // halves both channels over the whole frame and sets the counter to the hold value.
  Instance().mixBuffers[kMainRight][80] = -20000;  // one loud sample
  RunList(compress);
  EXPECT_EQ(MixBuffer(kMainLeft)[0], 50);
  EXPECT_EQ(MixBuffer(kMainRight)[80], -10000);
  EXPECT_EQ(Instance().compressorHoldCounter, kHold);

  SetMixBuffer(kMainLeft, kThreshold);  // equal to the threshold: not loud
  SetMixBuffer(kMainRight, -kThreshold);
  RunList(compress);
  // The curve is picked with the counter still at 2, and the counter drops to 1 afterwards.
  // Decrementing first would pick a curve this test has not filled in.
  EXPECT_EQ(MixBuffer(kMainLeft)[0], kThreshold / 4);
  EXPECT_EQ(MixBuffer(kMainRight)[159], -kThreshold / 4);
  EXPECT_EQ(Instance().compressorHoldCounter, kHold - 1);

  // Quiet with the counter at 0 leaves the mix alone.
  Instance().compressorHoldCounter = 0;
  SetMixBuffer(kMainLeft, 5);
  RunList(compress);
  EXPECT_EQ(MixBuffer(kMainLeft)[0], 5);
  EXPECT_EQ(Instance().compressorHoldCounter, 0u);
}

TEST_F(AxTest, AuxExchangeHandsTheBusOverAndAddsTheReturn) {
  constexpr uint32_t kWrite = 0x80050000;
  constexpr uint32_t kRead = 0x80060000;
  for (uint32_t j = 0; j < 3; ++j) {
    SetMixBuffer(kAuxALeft + j, 10 + static_cast<int32_t>(j));
    SetMixBuffer(kMainLeft + j, 100);
    FillS32(kRead + 640 * j, 1 + static_cast<int32_t>(j));
  }
  RunList(CommandList().Op(4).Addr(kWrite).Addr(kRead));
  for (uint32_t j = 0; j < 3; ++j) {
    // Guest memory receives the bus as it was, 10, 11 and 12, while the return values 1, 2 and 3
    // are added to main and give 101, 102 and 103.
    EXPECT_EQ(ReadS32(kWrite + 640 * j, kSamplesPerFrame), std::vector<int32_t>(kSamplesPerFrame, 10 + j));
    EXPECT_EQ(MixBuffer(kMainLeft + j)[0], 101 + static_cast<int32_t>(j));
    EXPECT_EQ(MixBuffer(kAuxALeft + j)[0], 10 + static_cast<int32_t>(j)) << "the bus itself is left alone";
  }

  // Write address 0: nothing is handed over (MEM1 starts with zeros), the
  // return is still added; AUX B this time.
  Memory::Write32(0x80000000, 0);
  // A non-zero bus, so that handing it over to address 0 by mistake would disturb the zeros there.
  SetMixBuffer(kAuxBLeft, 55);
  RunList(CommandList().Op(5).Addr(0).Addr(kRead));
  EXPECT_EQ(Memory::Read32(0x80000000), 0u);
  // The return is added to what the first exchange left: 101 + 1 on the left and 103 + 3 on
  // surround.
  EXPECT_EQ(MixBuffer(kMainLeft)[0], 102);
  EXPECT_EQ(MixBuffer(kMainSurround)[0], 106);
}

TEST_F(AxTest, BufferMovesOfUploadAddAuxBStereoAndAuxSend) {
  // Each buffer gets its own number: main 1 to 3, AUX A 4 to 6 and AUX B 7 to 9, in the order
  // left, right, surround. A mixed-up buffer then shows in the values, which the steps below carry
  // forward.
  for (size_t n = 0; n < kMixBufferCount; ++n) SetMixBuffer(n, static_cast<int32_t>(n + 1));
  // 6: main buffers out to guest memory.
  RunList(CommandList().Op(6).Addr(kOut));
  for (uint32_t j = 0; j < 3; ++j)
    EXPECT_EQ(ReadS32(kOut + 640 * j, 2), std::vector<int32_t>({int32_t(j + 1), int32_t(j + 1)}));

  // 9: three guest buffers added to main.
  FillS32(kBuffers, 10);
  FillS32(kBuffers + 640, 20);
  FillS32(kBuffers + 1280, 30);
  RunList(CommandList().Op(9).Addr(kBuffers));
  EXPECT_EQ(MixBuffer(kMainLeft)[0], 11);
  EXPECT_EQ(MixBuffer(kMainRight)[0], 22);
  EXPECT_EQ(MixBuffer(kMainSurround)[0], 33);

  // 16: AUX B left and right out, replaced by the return, then added to main.
  RunList(CommandList().Op(16).Addr(kOut).Addr(kBuffers));
  // The old bus values 7 and 8 must be written out before the return replaces them with 10 and 20.
  // Main then grows by the return, 11 + 10 and 22 + 20.
  EXPECT_EQ(ReadS32(kOut, 1)[0], 7);
  EXPECT_EQ(ReadS32(kOut + 640, 1)[0], 8);
  EXPECT_EQ(MixBuffer(kAuxBLeft)[0], 10);
  EXPECT_EQ(MixBuffer(kAuxBRight)[0], 20);
  EXPECT_EQ(MixBuffer(kMainLeft)[0], 21);
  EXPECT_EQ(MixBuffer(kMainRight)[0], 42);

  // 19: AUX A's three buffers to A, AUX B surround to B; C, D, E, F added to
  // main left, main right, AUX B left, AUX B right.
  constexpr uint32_t kA = 0x80070000, kB = 0x80071000;
  RunList(
      CommandList().Op(19).Addr(kA).Addr(kB).Addr(kBuffers).Addr(kBuffers + 640).Addr(kBuffers + 1280).Addr(kBuffers));
  EXPECT_EQ(ReadS32(kA, 1)[0], 4);
  EXPECT_EQ(ReadS32(kA + 640, 1)[0], 5);
  EXPECT_EQ(ReadS32(kA + 1280, 1)[0], 6);
  EXPECT_EQ(ReadS32(kB, 1)[0], 9);
  // The sums continue from the step before: 21 + 10, 42 + 20, 10 + 30 and 20 + 10. The first guest
  // buffer is used twice, for main left and AUX B right.
  EXPECT_EQ(MixBuffer(kMainLeft)[0], 31);
  EXPECT_EQ(MixBuffer(kMainRight)[0], 62);
  EXPECT_EQ(MixBuffer(kAuxBLeft)[0], 40);
  EXPECT_EQ(MixBuffer(kAuxBRight)[0], 30);
}

TEST_F(AxTest, OutputWritesSurroundAndSoftClippedStereoRightFirst) {
  Instance().mixBuffers[kMainRight][0] = 1;
  Instance().mixBuffers[kMainLeft][0] = 2;
  // Both values are far outside 16 bits. The limits are symmetric, so -100000 becomes -32767,
  // written as 80 01, and not -32768.
  Instance().mixBuffers[kMainRight][1] = 100000;
  Instance().mixBuffers[kMainLeft][1] = -100000;
  SetMixBuffer(kMainSurround, -5);
  RunList(CommandList().Op(14).Addr(kBuffers).Addr(kOut));
  EXPECT_EQ(GuestBytes(kOut, 8), std::vector<uint8_t>({0x00, 0x01, 0x00, 0x02, 0x7F, 0xFF, 0x80, 0x01}));
  // Surround is written as 32-bit samples and is not clipped to 16 bits like the stereo pair.
  EXPECT_EQ(ReadS32(kBuffers, kSamplesPerFrame), std::vector<int32_t>(kSamplesPerFrame, -5));

  // Surround address 0 writes no surround.
  Memory::Write32(0x80000000, 0);
  RunList(CommandList().Op(14).Addr(0).Addr(kOut));
  EXPECT_EQ(Memory::Read32(0x80000000), 0u);
}

TEST_F(AxTest, UnmappedGuestAddressRaisesTheAccessViolation) {
  // The violation must reach the caller from all three ways into guest memory: a command that
  // reads, a command that writes, and the copying of the list itself.
  EXPECT_THROW(RunList(CommandList().Op(7).Addr(0x70000000)), Memory::AccessViolation);
  EXPECT_THROW(RunList(CommandList().Op(6).Addr(0x70000000)), Memory::AccessViolation);
  EXPECT_THROW(AXWii::CopyCmdList(0x70000000, 4), Memory::AccessViolation);
}

}  // namespace
}  // namespace ax_test
