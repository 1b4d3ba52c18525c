// The sample reader: ADPCM frames and the end of the data, loops of one-shot,
// looping and streamed voices, the PCM formats.
#include "runtime/audio/ax_accelerator.h"

#include <gtest/gtest.h>

#include <vector>

#include "tests/audio/ax_test_support.h"

namespace ax_test {
namespace {

using Reader = AcceleratorT<AXPBGc>;

// A record for the reader: format, addresses (in samples), loop flag.
AXPBGc Voice(uint16_t format, uint32_t current, uint32_t end, uint32_t loop, bool looping) {
  // Fields not set here stay zero, including gain, coefficients, history and predictor, so a test
  // that depends on one sets it. Addresses count units of the format: nibbles for ADPCM, bytes for
  // 8-bit and 16-bit words for 16-bit PCM, where address 0x80 is byte 0x100.
  AXPBGc pb{};
  pb.At(AXPBGc::kState) = 1;
  pb.At(AXPBGc::kSampleFormat) = format;
  SetPair(pb, AXPBGc::kCurrentHigh, current);
  SetPair(pb, AXPBGc::kEndHigh, end);
  SetPair(pb, AXPBGc::kLoopHigh, loop);
  pb.At(AXPBGc::kLoopFlag) = looping ? 1 : 0;
  return pb;
}

std::vector<int> Read(Reader& reader, int count) {
  std::vector<int> samples;
  // Reading past the end is allowed: a stopped reader goes on returning 0, which the tests use.
  for (int i = 0; i < count; ++i) samples.push_back(reader.ReadSample());
  return samples;
}

// ADPCM frame at byte address `at`: header byte, then 14 nibbles.
void WriteAdpcmFrame(uint32_t at, uint8_t header, const std::vector<int>& nibbles) {
  Aram()[at] = header;
  for (size_t i = 0; i < nibbles.size(); ++i) {
    uint8_t& byte = Aram()[at + 1 + i / 2];
    const uint8_t nibble = static_cast<uint8_t>(nibbles[i] & 15);
    // The high nibble comes first and the other half of the byte is kept, so a short list changes
    // only the nibbles it names. Negative values are cut to four bits: -1 is stored as 15.
    byte = (i % 2 == 0) ? static_cast<uint8_t>((byte & 0x0F) | (nibble << 4))
                        : static_cast<uint8_t>((byte & 0xF0) | nibble);
  }
}

TEST_F(AxTest, AdpcmFrameDecodesNibbles2To15AndEndsAfterTheNextHeader) {
  const std::vector<int> nibbles = {1, 2, 3, 4, 5, 6, 7, -1, -2, -3, -4, -5, -6, -8};
  WriteAdpcmFrame(0, 0x00, nibbles);  // coefficient pair 0 (zero), scale 0: v = nibble
  // This header differs from the first frame's, so finding 0x2B in the record proves that it was
  // read from here.
  WriteAdpcmFrame(8, 0x2B, {7});
  // Nibbles 0 and 1 hold the header, so the samples run from address 2 to 15. The step after 15
  // lands on the next header at 16 and skips to 18, which is why the end is recognised there and
  // not at 16.
  AXPBGc pb = Voice(0x0000, 2, 15, 0x40, false);
  Reader reader(&pb);
  EXPECT_EQ(Read(reader, 14), nibbles);
  EXPECT_TRUE(reader.Stopped()) << "after address 15 the address became 18 = end + 3";
  EXPECT_EQ(reader.CurrentAddress(), 0x40u) << "and then the loop address";
  EXPECT_EQ(pb.At(AXPBGc::kState), 0) << "one-shot: the voice stops itself";
  EXPECT_EQ(pb.Pair(AXPBGc::kCurrentHigh), 0x40u);
  EXPECT_EQ(pb.At(AXPBGc::kPredictorScale), 0x2B) << "the next frame's header was read";
  EXPECT_EQ(Read(reader, 3), std::vector<int>({0, 0, 0}));
  EXPECT_EQ(reader.CurrentAddress(), 0x40u);
}

TEST_F(AxTest, AdpcmPredictsFromHistoryWithScaleAndClampsAtMinus32767) {
  WriteAdpcmFrame(0, 0x1C, {-8, 1, 0});  // pair 1, scale 12
  AXPBGc pb = Voice(0x0000, 2, 100, 0, false);
  pb.At(AXPBGc::kCoefficients + 4) = 0;  // pair 1: c0 = 0, c1 = 0 at first
  // A reader starting at nibble 2 has not passed the header, so the predictor and scale must
  // already be in the record.
  pb.At(AXPBGc::kPredictorScale) = 0x1C;
  Reader reader(&pb);
  EXPECT_EQ(reader.ReadSample(), -32767) << "-8 << 12 = -32768 clamps to -32767";

  // c0 = 2048 (1.0), c1 = -1024 (-0.5): v = (n << scale) + h1 - h2 / 2.
  pb = Voice(0x0000, 3, 100, 0, false);
  // Scale 0 here disagrees with the header byte in ARAM, which says 12. The expected value holds
  // only if the reader uses the record and does not read the header again in the middle of a
  // frame.
  pb.At(AXPBGc::kPredictorScale) = 0x10;
  pb.At(AXPBGc::kCoefficients + 4) = 2048;
  pb.At(AXPBGc::kCoefficients + 6) = static_cast<uint16_t>(-1024);
  pb.At(AXPBGc::kHistory1) = 1000;
  pb.At(AXPBGc::kHistory2) = 400;
  Reader predicted(&pb);
  // Nibble 3 of the frame holds 1. The history adds (2048 * 1000 - 1024 * 400) / 2048 = 800,
  // giving 801. That becomes the newest history value, and 1000 moves to second place.
  EXPECT_EQ(predicted.ReadSample(), 1 + 1000 - 200);
  EXPECT_EQ(pb.Signed(AXPBGc::kHistory1), 801);
  EXPECT_EQ(pb.Signed(AXPBGc::kHistory2), 1000);
}

TEST_F(AxTest, LoopingVoicesReloadOrCountAtTheEnd) {
  WriteAdpcmFrame(0, 0x00, {3, 3, 3});
  struct Case {
    const char* name;
    uint16_t type;
    int16_t history1;
    int16_t history2;
    uint16_t loopCount;
  };
  const Case cases[] = {
      {"non-stream reloads the loop history", 0, 111, 222, 0},
      {"stream keeps its history and counts", 1, 3, 3, 1},
  };
  for (const Case& c : cases) {
    // The samples are at addresses 2 and 3. The step after the second goes beyond the end and
    // returns to 2, and the state stays 1, unlike in a one-shot voice.
    AXPBGc pb = Voice(0x0000, 2, 3, 2, true);  // two samples, loop to the first
    pb.At(AXPBGc::kType) = c.type;
    // 0x85 has its top bit set, so the expected 0x05 shows that the loop predictor is masked with
    // 0x7F when it is loaded.
    pb.At(AXPBGc::kLoopPredictorScale) = 0x85;
    pb.At(AXPBGc::kLoopHistory1) = 111;
    pb.At(AXPBGc::kLoopHistory2) = 222;
    Reader reader(&pb);
    EXPECT_EQ(Read(reader, 2), std::vector<int>({3, 3})) << c.name;
    EXPECT_FALSE(reader.Stopped()) << c.name;
    EXPECT_EQ(reader.CurrentAddress(), 2u) << c.name;
    EXPECT_EQ(pb.At(AXPBGc::kState), 1) << c.name;
    EXPECT_EQ(pb.At(AXPBGc::kPredictorScale), 0x05) << c.name << ": loop predictor, low 7 bits";
    // The two 3s just decoded are the stream's own history. A voice that is not a stream has them
    // replaced by 111 and 222 from its loop fields.
    EXPECT_EQ(pb.Signed(AXPBGc::kHistory1), c.history1) << c.name;
    EXPECT_EQ(pb.Signed(AXPBGc::kHistory2), c.history2) << c.name;
    EXPECT_EQ(pb.At(AXPBGc::kStreamLoopCount), c.loopCount) << c.name;
  }
}

TEST_F(AxTest, PcmFormatsThroughGainAndShift) {
  WriteAram16(0x100, 0x8000);
  WriteAram16(0x102, 0x1234);
  Aram()[0x200] = 0x80;
  Aram()[0x201] = 0x7F;
  struct Case {
    const char* name;
    uint16_t format;
    uint32_t current;
    int16_t gain;
    std::vector<int16_t> expected;  // the low 16 bits the caller keeps
  };
  const Case cases[] = {
      {"16-bit, shift 11", 0x000A, 0x80, 0x0800, {-32768, 0x1234}},
      {"8-bit, shift 0", 0x0019, 0x200, 0x0100, {-32768, 0x7F00}},
      {"16-bit, shift 16", 0x002A, 0x80, 0x4000, {-8192, 0x048D}},
      {"no data: predictor terms only", 0x000B, 0x80, 0x0800, {0, 0}},
  };
  for (const Case& c : cases) {
    AXPBGc pb = Voice(c.format, c.current, 0x10000, 0, false);
    // The sample is multiplied by the gain and then shifted right. At shift 16, 0x1234 * 0x4000 >>
    // 16 is 0x048D; at shift 0, the 8-bit value -128 times 0x0100 is -32768.
    pb.At(AXPBGc::kGain) = static_cast<uint16_t>(c.gain);
    Reader reader(&pb);
    std::vector<int16_t> got;
    for (size_t i = 0; i < c.expected.size(); ++i) got.push_back(static_cast<int16_t>(reader.ReadSample()));
    EXPECT_EQ(got, c.expected) << c.name;
    // The address advances by one for each sample read, even for the format that fetches no data.
    EXPECT_EQ(reader.CurrentAddress(), c.current + 2) << c.name;
  }
}

TEST_F(AxTest, PcmPredictorAddsShiftedHistoryTerms) {
  WriteAram16(0, 100);
  AXPBGc pb = Voice(0x001A, 0, 0x10000, 0, false);  // 16-bit, shift 0
  // At shift 0 the gain and coefficients act as whole numbers, so 1 * 100 + 2 * 10 + 3 * 20 = 180,
  // where ADPCM would treat 2048 as 1.0.
  pb.At(AXPBGc::kGain) = 1;
  pb.At(AXPBGc::kCoefficients) = 2;
  pb.At(AXPBGc::kCoefficients + 2) = 3;
  pb.At(AXPBGc::kHistory1) = 10;
  pb.At(AXPBGc::kHistory2) = 20;
  Reader reader(&pb);
  EXPECT_EQ(reader.ReadSample(), 100 + 20 + 60);
  EXPECT_EQ(pb.Signed(AXPBGc::kHistory1), 180);
}

TEST_F(AxTest, DecodingBitsOfOneNeverAdvance) {
  WriteAram16(0, 0x0102);
  WriteAram16(2, 0x0304);
  // The second word differs from the first and the end lies directly behind, so even one step
  // forward would change the samples or stop the voice.
  AXPBGc pb = Voice(0x0006, 0, 1, 0, false);  // 16-bit, decoding 1, end right after
  pb.At(AXPBGc::kGain) = 0x0800;
  Reader reader(&pb);
  EXPECT_EQ(Read(reader, 4), std::vector<int>(4, 0x0102));
  EXPECT_EQ(reader.CurrentAddress(), 0u);
  EXPECT_FALSE(reader.Stopped());
}

TEST_F(AxTest, AramAddressesWrapIntoTheBuffer) {
  Aram()[0x000010] = 0xAB;
  // ARAM is 16 MiB, so only the low 24 bits of a byte address count and both addresses here fall
  // on byte 0x10.
  EXPECT_EQ(Reader::ReadAram8(0x01000010), 0xAB);
  EXPECT_EQ(ReadAramByte(0xFF000010), 0xAB);

  AXPBGc pb = Voice(0x0001 | 0x4, 0x01000010, 0x02000000, 0, false);  // 8-bit PCM past 16 MiB
  Reader reader(&pb);
  EXPECT_EQ(reader.CurrentRawSample(), 0xABu);

  // A reader with no record bound has to return silence instead of following a null pointer.
  Reader unbound;
  EXPECT_EQ(unbound.ReadSample(), 0);
}

}  // namespace
}  // namespace ax_test
