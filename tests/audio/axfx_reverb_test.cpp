// The standard reverb AUX callback over an effect record in guest memory. The
// fixture's record makes the network a pure delay: with every coefficient 0
// and every ring one sample long, the output is twice the input three samples
// earlier (combs, all-pass 1 and all-pass 2 each delay by one), four with the
// pre-delay on.
#include "runtime/audio/axfx_reverb.h"

#include <gtest/gtest.h>

#include <bit>
#include <climits>
#include <cmath>
#include <vector>

#include "runtime/cpu/memory.h"
#include "tests/audio/ax_test_support.h"

namespace ax_test {
namespace {

// Builds a reverb record and its buses in guest memory, runs the callback on them, and compares
// the samples, ring positions and status word it leaves behind. SetUp puts a known ramp in the
// main bus and one-sample rings in the record, so each expected output can be worked out from
// Input by counting samples of delay. The callback writes its output over its input, so a test
// that runs it on a fresh signal a second time must call SetUp again first.
constexpr uint32_t kEffect = 0x80300000;
constexpr uint32_t kBus = 0x80301000;
constexpr uint32_t kSecondBus = 0x80301100;
constexpr uint32_t kSendBus = 0x80301200;
constexpr uint32_t kBusBuffers = 0x80302000;  // 3 buses x 3 channels x 384 bytes
constexpr uint32_t kLines = 0x80310000;       // 6 rings x 3 channels, 0x1000 apart

// Byte offsets into the effect record: channel c's line pointer is at lines + step * c. A step of
// 8 means two rings interleave their pointers: the third ring has 52, 60 and 68, the fourth 56, 64
// and 72.
struct Ring {
  uint32_t lines, step, position, length;
};
constexpr Ring kRings[6] = {
    {0, 4, 12, 16}, {28, 4, 40, 44}, {52, 8, 76, 84}, {56, 8, 80, 88}, {108, 8, 132, 140}, {112, 8, 136, 144},
};

void WriteFloat(uint32_t address, float value) { Memory::Write32(address, std::bit_cast<uint32_t>(value)); }
float ReadFloat(uint32_t address) { return std::bit_cast<float>(Memory::Read32(address)); }

// A buffer is 96 samples of 4 bytes, which gives the 384. Bus 1, channel 2 is buffer 5, at
// kBusBuffers + 1920.
uint32_t Channel(uint32_t bus, uint32_t c) { return kBusBuffers + 384 * (3 * bus + c); }

// A ramp that differs in every channel and sample, so a swapped channel or a delay that is off by
// one changes the result: Input(2, 50) is 503. Negative times read as the silence before the first
// sample.
int32_t Input(uint32_t c, int32_t j) { return j < 0 ? 0 : 10 * j + static_cast<int32_t>(c) + 1; }

class ReverbTest : public AxTest {
 protected:
  void SetUp() override {
    AxTest::SetUp();
    for (uint32_t c = 0; c < 3; ++c) {
      Memory::Write32(kBus + 4 * c, Channel(0, c));
      Memory::Write32(kSecondBus + 4 * c, Channel(1, c));
      Memory::Write32(kSendBus + 4 * c, Channel(2, c));
      for (int32_t j = 0; j < 96; ++j) Memory::Write32(Channel(0, c) + 4 * j, static_cast<uint32_t>(Input(c, j)));
    }
    for (uint32_t r = 0; r < 6; ++r) {
      for (uint32_t c = 0; c < 3; ++c)
        Memory::Write32(kEffect + kRings[r].lines + kRings[r].step * c, kLines + 0x1000 * (3 * r + c));
      Memory::Write32(kEffect + kRings[r].length, 1);
    }
    Memory::Write32(kEffect + kRings[0].length, 5);  // early reflections are muted; a longer ring shows the wrap
    Memory::Write32(kEffect + kRings[1].length, 0);  // pre-delay off
    WriteFloat(0x80576060, 1.0f);                    // G1
    WriteFloat(0x80576064, 1.0f);                    // G2
    WriteFloat(kEffect + 212, 1.0f);                 // reverb output gain
    WriteFloat(kEffect + 224, 1.0f);                 // output gain
    WriteFloat(kEffect + 228, 0.5f);                 // send gain
  }

  static std::vector<int32_t> Samples(uint32_t bus, uint32_t c) { return ReadS32(Channel(bus, c), 96); }
};

TEST_F(ReverbTest, DelayNetworkWithSecondInputAndSend) {
  for (uint32_t c = 0; c < 3; ++c) FillS32(Channel(1, c), 1000, 96);
  Memory::Write32(kEffect + 216, kSecondBus);
  Memory::Write32(kEffect + 220, kSendBus);
  AXFXReverbStdExpCallback(kBus, kEffect);
  for (uint32_t c = 0; c < 3; ++c) {
    const std::vector<int32_t> out = Samples(0, c);
    const std::vector<int32_t> send = Samples(2, c);
    for (int32_t j = 0; j < 96; ++j) {
      // The second input is constant, so it adds 1000 to each delayed sample. For channel 0,
      // sample 3 gives 1 + 1000 = 1001: the output is 2002, and the send gain of 0.5 brings the
      // send back to 1001.
      const int32_t delayed = j < 3 ? 0 : Input(c, j - 3) + 1000;
      ASSERT_EQ(out[j], 2 * delayed) << "channel " << c << " sample " << j;
      ASSERT_EQ(send[j], delayed) << "channel " << c << " sample " << j;
    }
    // The state is one sample ahead of the output: the last output, sample 95, comes from input
    // 92, while the state already holds input 93, because all-pass 2 still has to delay it.
    // Channel 0 gives 2 * (931 + 1000) = 3862.
    EXPECT_EQ(ReadFloat(kEffect + 160 + 4 * c), static_cast<float>(2 * (Input(c, 93) + 1000))) << "low-pass state";
  }
  EXPECT_EQ(Memory::Read32(kEffect + kRings[0].position), 96u % 5) << "positions advance and wrap";
  EXPECT_EQ(Memory::Read32(kEffect + kRings[2].position), 0u);
}

TEST_F(ReverbTest, PreDelayAddsOneSampleAndIsSkippedWhenOff) {
  // Off (the fixture): its line pointers are never looked at, even when 0.
  Memory::Write32(kEffect + 28, 0);
  AXFXReverbStdExpCallback(kBus, kEffect);
  EXPECT_EQ(Samples(0, 0)[3], 2 * Input(0, 0));
  EXPECT_EQ(Memory::Read32(kEffect + kRings[1].position), 0u);

  // Restores the ramp that the first run overwrote and the line pointer set to 0 above.
  SetUp();
  Memory::Write32(kEffect + kRings[1].length, 1);
  AXFXReverbStdExpCallback(kBus, kEffect);
  const std::vector<int32_t> out = Samples(0, 1);
  EXPECT_EQ(out[3], 0);
  EXPECT_EQ(out[4], 2 * Input(1, 0));
  // One more sample of delay makes four, so sample 95 comes from input 91: 2 * 912 = 1824.
  EXPECT_EQ(out[95], 2 * Input(1, 91));
}

TEST_F(ReverbTest, NonZeroStatusOnlyLosesBit1) {
  Memory::Write32(kEffect + 176, 0x7);
  AXFXReverbStdExpCallback(kBus, kEffect);
  EXPECT_EQ(Memory::Read32(kEffect + 176), 0x5u);
  EXPECT_EQ(Samples(0, 0)[0], Input(0, 0)) << "the buffers are untouched";
}

TEST_F(ReverbTest, RefusedRecordsAreNoOps) {
  struct Case {
    const char* name;
    uint32_t offset;
    uint32_t value;
  };
  const Case cases[] = {
      {"a ring position equal to its length", kRings[2].position, 1},
      {"a ring of length 0", kRings[4].length, 0},
      {"a zero line address", kRings[5].lines + 16, 0},
      {"a send bus with a zero buffer", 220, kSendBus + 4},
  };
  for (const Case& c : cases) {
    SetUp();
    Memory::Write32(kEffect + c.offset, c.value);
    const std::vector<uint8_t> effect = GuestBytes(kEffect, kReverbStdEffectBytes);
    AXFXReverbStdExpCallback(kBus, kEffect);
    EXPECT_EQ(Samples(0, 2)[50], Input(2, 50)) << c.name;
    // Comparing the whole record shows that a refusal comes before any position or filter state is
    // advanced.
    EXPECT_EQ(GuestBytes(kEffect, kReverbStdEffectBytes), effect) << c.name;
  }
}

TEST_F(ReverbTest, OutputsSaturate) {
  struct Case {
    const char* name;
    float gain;
    int32_t sign;
    int32_t expected;
  };
  const Case cases[] = {
      {"above the range", 1e10f, 1, INT_MAX},
      {"below the range", 1e10f, -1, INT_MIN},
      {"not a number", NAN, 1, INT_MIN},
  };
  for (const Case& c : cases) {
    SetUp();
    for (int32_t j = 0; j < 96; ++j)
      Memory::Write32(Channel(0, 0) + 4 * j, static_cast<uint32_t>(c.sign * Input(0, j)));
    WriteFloat(kEffect + 224, c.gain);
    AXFXReverbStdExpCallback(kBus, kEffect);
    // Sample 10 comes from input 7, which is 71, so the gain takes 142 to about 1.42e12, far
    // outside 32 bits.
    EXPECT_EQ(Samples(0, 0)[10], c.expected) << c.name;
  }
}

TEST_F(ReverbTest, NullOrUnmappedEffectRecordTouchesNothing) {
  Memory::Write32(0x800000B0, 0x7);  // where a null record's status word would be
  AXFXReverbStdExpCallback(kBus, 0);
  EXPECT_EQ(Memory::Read32(0x800000B0), 0x7u);
  // Only 128 bytes remain before 0x81800000, fewer than the record needs, as its send gain alone
  // sits at offset 228.
  AXFXReverbStdExpCallback(kBus, 0x817FFF80);  // crosses from MEM1 into the next region
  AXFXReverbStdExpCallback(kBus, 0x70000000);
  AXFXReverbStdExpCallback(0, kEffect);
  EXPECT_EQ(Samples(0, 0)[10], Input(0, 10));
}

TEST_F(ReverbTest, UnmappedBufferRaisesTheAccessViolation) {
  // The third channel's pointer is not zero but leads nowhere, and this raises an error, where a
  // zero buffer in the send bus is quietly refused.
  Memory::Write32(kBus + 8, 0x70000000);
  EXPECT_THROW(AXFXReverbStdExpCallback(kBus, kEffect), Memory::AccessViolation);
}

}  // namespace
}  // namespace ax_test
