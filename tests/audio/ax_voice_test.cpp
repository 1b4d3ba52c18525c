// The voice pass: parameter updates, resampling, envelope, low-pass, mixing
// with volume ramps, the two block layouts and the mixer-control word.
#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "tests/audio/ax_test_support.h"

namespace ax_test {
namespace {

// Renders voices end to end: a parameter block goes into guest memory, a short command list runs
// over it, and the tests compare the mix buffers and the block written back. PcmVoice gives a
// plain baseline that each test alters in a few fields, and RenderOne writes and runs it. The
// caller's pb is not changed by a render, so reusing it starts again from the same history and
// position. Mix buffers, coefficients and the microcode hash live in the shared instance, so tests
// that compare mix buffers over several renders call ResetInstance in between; samples in ARAM
// survive that call.
constexpr uint32_t kPb = 0x80100000;
// Update entries are pairs of word index and value. The address leaves room for the longest voice
// chain below it: 257 blocks of 0x100 bytes end at 0x80110100.
constexpr uint32_t kUpdates = 0x80200000;

// The envelope of 0x7FFF that the voices below use.
int32_t Env(int32_t x) { return (x * 0x7FFF) >> 15; }

// 16-bit PCM samples from ARAM sample address 0 on.
void WriteSamples(const std::vector<int16_t>& samples) {
  for (size_t i = 0; i < samples.size(); ++i)
    WriteAram16(static_cast<uint32_t>(2 * i), static_cast<uint16_t>(samples[i]));
}

// Sample k is 100 * (k + 1), so an output value tells which sample it came from and sample 0
// differs from silence. The count must stay at or below 327, since 32800 no longer fits int16_t.
std::vector<int16_t> Ramp(size_t count) {
  std::vector<int16_t> samples;
  for (size_t k = 0; k < count; ++k) samples.push_back(static_cast<int16_t>(100 * (k + 1)));
  return samples;
}

// A running voice over the 16-bit PCM at ARAM 0 (gain 1.0), no resampling,
// envelope 0x7FFF, main left only at unity volume.
AXPBGc PcmVoice() {
  AXPBGc pb{};
  pb.At(AXPBGc::kState) = 1;
  pb.At(AXPBGc::kResamplerMode) = 2;
  pb.At(AXPBGc::kMixerControl) = 0x0001;
  pb.At(AXPBGc::kSampleFormat) = 0x000A;  // 16-bit, PCM, shift 11
  // With a shift of 11, 0x0800 >> 11 is exactly 1.
  pb.At(AXPBGc::kGain) = 0x0800;
  // Far beyond what one frame consumes, so the voice does not reach its end unless a test lowers
  // it.
  SetPair(pb, AXPBGc::kEndHigh, 0xFFFFFF);
  SetPair(pb, AXPBGc::kRatioHigh, 0x10000);
  // The envelope is signed, so 0x7FFF is its largest positive value and slightly below one:
  // Env(100) is 99. Volumes are unsigned, which is why 0x8000 below is exact unity.
  pb.At(AXPBGc::kEnvelopeVolume) = 0x7FFF;
  pb.At(18) = 0x8000;  // main left volume
  return pb;
}

void RenderOne(const AXPBGc& pb) {
  WritePb(kPb, pb);
  RunList(CommandList().Op(2).Addr(kPb).Op(3).Op(15));
}

// The count must not exceed kSamplesPerFrame, as the range is not checked.
std::vector<int32_t> First(size_t buffer, size_t count) {
  const std::vector<int32_t> all = MixBuffer(buffer);
  return std::vector<int32_t>(all.begin(), all.begin() + static_cast<long>(count));
}

TEST_F(AxTest, UpdateThatStartsTheVoiceInSubFrame2) {
  WriteSamples(std::vector<int16_t>(200, 0x1000));
  AXPBGc pb = PcmVoice();
  pb.At(AXPBGc::kState) = 0;
  // There is one 16-bit count per sub-frame, so byte offset 4 is the count for sub-frame 2.
  pb.At(AXPBGc::kUpdateCounts + 4) = 1;  // one update before sub-frame 2
  SetPair(pb, AXPBGc::kUpdateBlockHigh, kUpdates);
  WriteWords(kUpdates, {7, 1});  // word 7 = state
  RenderOne(pb);
  const std::vector<int32_t> left = MixBuffer(kMainLeft);
  // Each sub-frame is 32 samples, so two silent ones make 64 zeros; the remaining 96 samples are
  // Env(0x1000) = 4095.
  std::vector<int32_t> expected(64, 0);
  expected.resize(kSamplesPerFrame, Env(0x1000));
  EXPECT_EQ(left, expected) << "silent in sub-frames 0 and 1, sounding from 2";
  EXPECT_EQ(Instance().runningVoices, 0u) << "counted by the state as read";
  EXPECT_EQ(ReadPb(kPb).At(AXPBGc::kState), 1);
}

TEST_F(AxTest, UpdateRunsThatPassTheBlockAreSkipped) {
  AXPBGc pb{};
  // The block holds 32 entries. The first run takes entries 0 to 19; the second would need 20 to
  // 39 and is dropped whole. The three single updates after it must not pick up entries 20 to 22
  // either, as these would fill words 118 to 120.
  const uint16_t counts[5] = {20, 20, 1, 1, 1};
  for (size_t s = 0; s < 5; ++s) pb.At(AXPBGc::kUpdateCounts + 2 * s) = counts[s];
  SetPair(pb, AXPBGc::kUpdateBlockHigh, kUpdates);
  std::vector<uint16_t> entries;
  for (uint16_t e = 0; e < 32; ++e) {
    // Entries 24 to 31 wrap round to words 98 and up, so applying even part of the second run
    // would also overwrite results of the first, for example word 98 with 0xA018.
    entries.push_back(static_cast<uint16_t>(98 + (e % 24)));  // carried words 98 to 121
    entries.push_back(static_cast<uint16_t>(0xA000 + e));
  }
  entries[2 * 31] = 200;  // an index past the record is ignored
  WriteWords(kUpdates, entries);
  RenderOne(pb);
  const AXPBGc back = ReadPb(kPb);
  for (uint16_t e = 0; e < 20; ++e) EXPECT_EQ(back.words[98 + e], 0xA000 + e) << "entry " << e;
  for (uint16_t w = 118; w < 122; ++w) EXPECT_EQ(back.words[w], 0) << "word " << w << ": the second run was skipped";
}

TEST_F(AxTest, MissingUpdateBlockStoresZeroIntoWordZero) {
  AXPBGc pb{};
  // Puts 0x8000 into word 0, so that the zero entry has something to clear.
  SetPair(pb, AXPBGc::kNextHigh, 0x80000000);
  pb.At(AXPBGc::kUpdateCounts) = 1;
  RenderOne(pb);
  EXPECT_EQ(ReadPb(kPb).At(AXPBGc::kNextHigh), 0) << "entry {index 0, value 0} applied";
}

TEST_F(AxTest, LinearResamplingLagsAndInterpolates) {
  WriteSamples(Ramp(200));
  AXPBGc pb = PcmVoice();
  pb.At(AXPBGc::kResamplerMode) = 1;
  RenderOne(pb);
  // Each step takes in a new sample before the output is computed, and the output starts at the
  // oldest of four ring entries. With an empty history, 100 needs three more steps to become the
  // oldest.
  EXPECT_EQ(First(kMainLeft, 6), std::vector<int32_t>({0, 0, 0, Env(100), Env(200), Env(300)}))
      << "ratio 1.0 outputs the oldest ring entry: three samples late";

  ResetInstance();
  pb = PcmVoice();
  pb.At(AXPBGc::kResamplerMode) = 1;
  SetPair(pb, AXPBGc::kRatioHigh, 0x8000);
  // The ring starts as 10, 20, 30, 40. The first half step gives the mean of 10 and 20, which is
  // 15; the second completes a whole sample, shifts 100 in and outputs 20. The 70 further on is
  // the mean of 40 and 100.
  for (size_t j = 0; j < 4; ++j) pb.At(AXPBGc::kResamplerHistory + 2 * j) = static_cast<uint16_t>(10 * (j + 1));
  RenderOne(pb);
  EXPECT_EQ(First(kMainLeft, 8),
            std::vector<int32_t>({Env(15), Env(20), Env(25), Env(30), Env(35), Env(40), Env(70), Env(100)}))
      << "ratio 0.5 alternates between the mean of the two oldest and the oldest";
  const AXPBGc back = ReadPb(kPb);
  EXPECT_EQ(back.At(AXPBGc::kPositionFraction), 0) << "160 half steps end on a whole sample";
  EXPECT_EQ(back.Pair(AXPBGc::kCurrentHigh), 80u);
  // The ring ends holding samples 76 to 79, oldest first.
  EXPECT_EQ(back.Signed(AXPBGc::kResamplerHistory), 7700);
  // Byte offset 6 is the fourth and newest entry: sample 79 is 100 * 80 = 8000, and the oldest,
  // sample 76, is 7700.
  EXPECT_EQ(back.Signed(AXPBGc::kResamplerHistory + 6), 8000);
}

TEST_F(AxTest, ResamplingStepIsBoundedAtSixteenSamplesPerOutput) {
  // A guest ratio of up to 65,536 samples per output would keep the thread
  // decoding for seconds per frame; beyond 16 the step is held at 16.
  for (uint32_t ratio : {0x00100000u, 0x00200000u, 0xFFFFFFFFu}) {
    AXPBGc pb = PcmVoice();
    pb.At(AXPBGc::kResamplerMode) = 1;
    SetPair(pb, AXPBGc::kRatioHigh, ratio);
    RenderOne(pb);
    // The three ratios are exactly 16, 32 and just under 65,536; all must advance the position by
    // 160 * 16 = 2560 samples.
    EXPECT_EQ(ReadPb(kPb).Pair(AXPBGc::kCurrentHigh), 160u * 16) << std::hex << ratio;
  }
}

TEST_F(AxTest, PolyphaseUsesTheSelectedCoefficientTable) {
  WriteSamples(Ramp(200));
  uint16_t table[kCoefficientCount] = {};
  // Each table has 128 phases of four coefficients, 512 words in all. Every phase gets the same
  // values, so the result does not depend on the fractional position.
  for (size_t phase = 0; phase < 128; ++phase) {
    table[4 * phase] = 0x4000;            // table 0: half the oldest
    table[512 + 4 * phase + 3] = 0x4000;  // table 1: half the newest
  }
  SetCoefficientTable(table);
  AXPBGc pb = PcmVoice();
  pb.At(AXPBGc::kResamplerMode) = 0;
  pb.At(AXPBGc::kCoefficientSelect) = 1;
  RenderOne(pb);
  // Weighting only the newest entry removes the three-sample lag: the first output is already half
  // of sample 0.
  EXPECT_EQ(First(kMainLeft, 3), std::vector<int32_t>({Env(50), Env(100), Env(150)}));

  struct Case {
    const char* name;
    bool loaded;
    uint16_t select;
    std::vector<int32_t> expected;
  };
  // The halved weight tells the paths apart: at the fourth output table 0 gives Env(50), while
  // linear interpolation gives the full Env(100).
  const Case cases[] = {
      {"table 0", true, 0, {0, 0, 0, Env(50)}},
      {"select 4 falls back to linear", true, 4, {0, 0, 0, Env(100)}},
      {"no table falls back to linear", false, 1, {0, 0, 0, Env(100)}},
  };
  for (const Case& c : cases) {
    // The reset also clears coefficientsLoaded, so the table must be loaded again after it, and
    // the last case really runs without one.
    ResetInstance();
    if (c.loaded) SetCoefficientTable(table);
    pb.At(AXPBGc::kCoefficientSelect) = c.select;
    RenderOne(pb);
    EXPECT_EQ(First(kMainLeft, 4), c.expected) << c.name;
  }
}

TEST_F(AxTest, MixerControlConversion) {
  struct Case {
    uint16_t word;
    uint32_t hash;
    uint32_t bits;
  };
  // In the result, even bits enable a channel and odd bits its ramp: 0x2B is bit 0 plus ramp bits
  // 1, 3 and 5. Under the compact hash the word is read differently: 0x0001 gives 0x0145, bits 0,
  // 2, 6 and 8. Its bits cannot be converted one by one either: 0x0010 gives 0x5005 and 0x0003
  // gives 0x5145, yet 0x0013 gives only 0x0005.
  const Case cases[] = {
      {0x0009, 0, 0x2B},  // main left, ramps of main left, right, surround
      {0x3FFF, 0, 0x3FFFF},
      {0x0050, 0, 0x2C0},
      {0x0A00, 0x12345678, 0xB000},
      {0x0018, kCompactPbMicrocodeHash, 0x5005 | 0xAAAAAA},
      {0x0010, kCompactPbMicrocodeHash, 0x5005},
      {0x0011, kCompactPbMicrocodeHash, 0x5545},
      {0x0013, kCompactPbMicrocodeHash, 0x0005},
      {0x0000, kCompactPbMicrocodeHash, 0x0005},
      {0x0001, kCompactPbMicrocodeHash, 0x0145},
      {0x0003, kCompactPbMicrocodeHash, 0x5145},
      {0x0004, kCompactPbMicrocodeHash, 0x0015},
      {0x0007, kCompactPbMicrocodeHash, 0x15555},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ConvertMixControl(c.word, c.hash).bits, c.bits) << std::hex << c.word << " under " << c.hash;
  }
}

TEST_F(AxTest, MixerControl0009FeedsMainLeftOnlyWithItsRamp) {
  WriteSamples(std::vector<int16_t>(200, 0x1000));
  AXPBGc pb = PcmVoice();
  pb.At(AXPBGc::kMixerControl) = 0x0009;
  // Nine volume and step pairs, four bytes apart, from byte 18 to byte 50.
  for (size_t offset = 18; offset <= 50; offset += 4) {
    pb.At(offset) = 0x1000;      // every volume
    pb.At(offset + 2) = 0x0010;  // every step
  }
  RenderOne(pb);
  const std::vector<int32_t> left = MixBuffer(kMainLeft);
  // The volume is used before it steps, so sample 0 sees 0x1000: (4095 * 4096) >> 15 = 511. Sample
  // 159 sees 6640 and gives 829, while the stored volume ends one step further, at 6656.
  for (int32_t i : {0, 1, 159}) EXPECT_EQ(left[i], (Env(0x1000) * (0x1000 + 0x10 * i)) >> 15) << i;
  for (size_t n = 1; n < kMixBufferCount; ++n) EXPECT_EQ(MixBuffer(n), std::vector<int32_t>(kSamplesPerFrame, 0)) << n;
  const AXPBGc back = ReadPb(kPb);
  EXPECT_EQ(back.At(18), 0x1000 + 160 * 0x10) << "main left volume ramped through the frame";
  EXPECT_EQ(back.Signed(82), left[159]) << "main left's last sample";
  // Word 0x0009 does set the ramp bit of main right, but without the mix bit the ramp has no
  // effect.
  EXPECT_EQ(back.At(22), 0x1000) << "main right is not enabled: its volume stays";
}

TEST_F(AxTest, EnvelopeScalesAndSteps) {
  WriteSamples(std::vector<int16_t>(200, 1000));
  AXPBGc pb = PcmVoice();
  pb.At(AXPBGc::kEnvelopeVolume) = 0x8000;
  RenderOne(pb);
  EXPECT_EQ(MixBuffer(kMainLeft), std::vector<int32_t>(kSamplesPerFrame, -1000)) << "-32768 inverts";

  ResetInstance();
  pb.At(AXPBGc::kEnvelopeVolume) = 0x4000;
  pb.At(AXPBGc::kEnvelopeStep) = 0x0100;
  RenderOne(pb);
  // The envelope also steps after use: 1000 * 0x4000 >> 15 = 500, then 1000 * 0x4100 >> 15 = 507.
  EXPECT_EQ(First(kMainLeft, 2), std::vector<int32_t>({500, (1000 * 0x4100) >> 15}));
  // The sum is 0xE000, which is negative when read as signed: the envelope runs on past 0x7FFF
  // instead of stopping there.
  EXPECT_EQ(ReadPb(kPb).At(AXPBGc::kEnvelopeVolume), static_cast<uint16_t>(0x4000 + 160 * 0x100));
}

TEST_F(AxTest, LowPassFiltersAndKeepsItsHistory) {
  WriteSamples(std::vector<int16_t>(200, 1000));
  AXPBGc pb = PcmVoice();
  pb.At(AXPBGc::kEnvelopeVolume) = 0x8000;  // -x, exactly
  pb.At(AXPBGc::kLowPassOn) = 1;
  pb.At(AXPBGc::kLowPassA0) = 0x4000;
  pb.At(AXPBGc::kLowPassB0) = 0x4000;
  RenderOne(pb);
  // Each output is half the input plus half the previous output: -1000 gives -500, then -500 - 250
  // = -750, then -500 - 375 = -875.
  EXPECT_EQ(First(kMainLeft, 3), std::vector<int32_t>({-500, -750, -875}));
  // At unity volume the mix buffer holds the filter's own output, so its last sample must equal
  // the stored history.
  EXPECT_EQ(ReadPb(kPb).Signed(AXPBGc::kLowPassHistory), MixBuffer(kMainLeft)[159]);
}

TEST_F(AxTest, AVoiceListRendersAtMost256BlocksPerList) {
  constexpr uint32_t kVoices = 257;
  for (uint32_t v = 0; v < kVoices; ++v) {
    AXPBGc pb{};
    pb.At(AXPBGc::kState) = 1;
    pb.At(AXPBGc::kResamplerMode) = 2;
    pb.At(AXPBGc::kSampleFormat) = 0x000B;  // no data
    SetPair(pb, AXPBGc::kEndHigh, 0xFFFFFF);
    // A step of 1 serves as a marker: a rendered block ends with an envelope of 160, one it never
    // reached stays at 0.
    pb.At(AXPBGc::kEnvelopeStep) = 1;
    if (v + 1 < kVoices) SetPair(pb, AXPBGc::kNextHigh, kPb + 0x100 * (v + 1));
    WritePb(kPb + 0x100 * v, pb);
  }
  RunList(CommandList().Op(2).Addr(kPb).Op(3).Op(15));
  EXPECT_EQ(Instance().runningVoices, 256u);
  EXPECT_EQ(ReadPb(kPb + 0x100 * 255).At(AXPBGc::kEnvelopeVolume), 160);
  EXPECT_EQ(ReadPb(kPb + 0x100 * 256).At(AXPBGc::kEnvelopeVolume), 0) << "the 257th block was not rendered";

  // A block that links to itself, rendered by two voice commands: 256 in all.
  AXPBGc self{};
  self.At(AXPBGc::kState) = 1;
  self.At(AXPBGc::kResamplerMode) = 2;
  self.At(AXPBGc::kSampleFormat) = 0x000B;
  SetPair(self, AXPBGc::kEndHigh, 0xFFFFFF);
  SetPair(self, AXPBGc::kNextHigh, kPb);
  WritePb(kPb, self);
  // Both voice commands draw on one budget; counted per command, the total would be 512. The limit
  // is also what ends a chain that links to itself.
  RunList(CommandList().Op(2).Addr(kPb).Op(3).Op(3).Op(15));
  EXPECT_EQ(Instance().runningVoices, 256u);
}

TEST_F(AxTest, CompactLayoutLeavesTheLowPassFieldsOut) {
  SetMicrocodeHash(kCompactPbMicrocodeHash);
  std::vector<uint16_t> block(AXPBGc::kWords);
  // Distinct values expose a word that is read from one place and written back to another. The
  // link, state, update counts and update address are then zeroed so that nothing alters the block
  // on the way.
  for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<uint16_t>(0x2000 + i);
  block[AXPBGc::kNextHigh / 2] = 0;
  block[AXPBGc::kNextLow / 2] = 0;
  block[AXPBGc::kState / 2] = 0;
  for (size_t s = 0; s < 5; ++s) block[AXPBGc::kUpdateCounts / 2 + s] = 0;
  block[AXPBGc::kUpdateBlockHigh / 2] = 0;
  block[AXPBGc::kUpdateBlockLow / 2] = 0;
  for (size_t i = 118; i < 122; ++i) block[i] = 0xEEEE;  // bytes 236 to 243: past the compact block
  WriteWords(kPb, block);
  const std::vector<uint8_t> before = GuestBytes(kPb, AXPBGc::kBytes);
  RunList(CommandList().Op(2).Addr(kPb).Op(3).Op(15));
  // Equality over all 244 bytes also proves that write-back stops at byte 236, since the 0xEEEE
  // words are not part of the compact block.
  EXPECT_EQ(GuestBytes(kPb, AXPBGc::kBytes), before);
}

TEST_F(AxTest, CompactLayoutMapsTheTailTwoWordsUp) {
  // A looping stream counts its loops in record word 194, guest bytes 186.
  SetMicrocodeHash(kCompactPbMicrocodeHash);
  WriteSamples(std::vector<int16_t>(10, 1000));
  AXPBGc pb = PcmVoice();
  pb.At(AXPBGc::kMixerControl) = 0x0001;  // here: main and AUX A, left and right
  pb.At(22) = 0x8000;                     // main right volume
  // The end address is inclusive: samples 0 to 9 make a loop of ten, and 160 / 10 = 16 passes in
  // one frame.
  SetPair(pb, AXPBGc::kEndHigh, 9);
  pb.At(AXPBGc::kLoopFlag) = 1;
  pb.At(AXPBGc::kType) = 1;
  std::vector<uint16_t> block(pb.words, pb.words + AXPBGc::kWords);
  // Removing four words moves record byte 194 to guest byte 186 and leaves 118 words, the 236
  // bytes of the compact block.
  block.erase(block.begin() + 93, block.begin() + 97);  // record bytes 186 to 193
  block[93] = 0x7;                                      // stream loop count
  block[94] = 0x1;                                      // record byte 196
  WriteWords(kPb, block);
  RunList(CommandList().Op(2).Addr(kPb).Op(3).Op(15));
  EXPECT_EQ(Memory::Read16(kPb + 186), 0x7 + 16) << "160 samples of a 10-sample loop";
  // The neighbouring word must stay as it was, which shows that the loop count was written to byte
  // 186 alone.
  EXPECT_EQ(Memory::Read16(kPb + 188), 0x1);
  EXPECT_EQ(MixBuffer(kMainLeft)[0], Env(1000));
  EXPECT_EQ(MixBuffer(kMainRight)[0], Env(1000)) << "0x0001 feeds main right under this microcode";
}

TEST_F(AxTest, VoiceLogWritesEvery500thSubFrame) {
  // The threadsafe style set in the fixture runs this test again in a fresh process, so the
  // variable is set before that process renders anything and its sub-frame count starts at zero.
  // RenderOne rewrites the block for each list, so the envelope restarts at 32767. The logged
  // 32511 is 32767 - 2 * 128: four sub-frames of 32 samples have passed when the line is written.
  // The explicit flush comes first because _Exit runs no normal exit handling.
  EXPECT_EXIT(
      {
        setenv("AX_VOICE_LOG", "1", 1);
        AXPBGc pb = PcmVoice();
        SetPair(pb, AXPBGc::kThisHigh, 0x8010ABCD);
        pb.At(AXPBGc::kEnvelopeStep) = static_cast<uint16_t>(-2);
        for (int frame = 0; frame < 100; ++frame) RenderOne(pb);  // 500 sub-frames
        std::fflush(stderr);
        std::_Exit(0);
      },
      testing::ExitedWithCode(0),
      // One line, at the 500th sub-frame (sub-frame 4 of list 100), between
      // the statistics of lists 1 and 100.
      "peak 1\n\\[audio\\] \\[axvoice\\] pb 8010ABCD fmt 10 loop 0 stream 0 src 2 ratio 00010000 env 32511\\+-2 "
      "ctrl 0001 main 32768,0 auxA 0,0 auxB 0,0 lpf 0\n\\[audio\\] \\[ax-gc\\] ucode crc 00000000: 100 command");
}

}  // namespace
}  // namespace ax_test
