// The "VXPN" session packets: header, input blocks with repeats, the
// trailer, what a peer decodes of a record, and every way a datagram from
// the network can be cut or malformed.
#include "runtime/netplay/session_packet.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {
using namespace NetplaySession;

InputRecord Remote(uint32_t hold, float tilt = 0.25f) {
  InputRecord record;
  record.present = 1;
  record.sample.hold = hold;
  record.sample.acc[0] = tilt;
  record.sample.acc[1] = -1.0f;
  return record;
}

InputRecord Classic(uint32_t classicHold) {
  InputRecord record = Remote(0x0800);
  record.extension = 2;
  record.sample.hasClassic = 1;
  record.sample.classicHold = classicHold;
  for (int i = 0; i < 4; ++i) {
    record.sample.classicSticks[i] = 0.5f * static_cast<float>(i);
    record.sample.classicSticksRaw[i] = static_cast<int16_t>(-100 * i);
  }
  record.sample.classicTriggerL = 255;
  return record;
}

std::vector<uint8_t> Body(const std::vector<uint8_t>& packet) {
  return std::vector<uint8_t>(packet.begin() + kHeaderBytes, packet.end());
}

TEST(SessionPacket, HeaderReadsBackAndEveryFaultIsNamed) {
  const auto bytes = HeaderBytes({PacketType::Input, 3, 0x1122334455667788ull});
  const std::vector<uint8_t> expected = {'V', 'X', 'P', 'N', 1, 2, 3, 0, 0x88, 0x77, 0x66, 0x55, 0x44, 0x33, 0x22, 0x11};
  EXPECT_EQ(std::vector<uint8_t>(bytes.begin(), bytes.end()), expected);
  const HeaderRead read = ReadHeader(bytes);
  ASSERT_TRUE(read.header);
  EXPECT_EQ(read.header->type, PacketType::Input);
  EXPECT_EQ(read.header->slot, 3);
  EXPECT_EQ(read.header->sessionId, 0x1122334455667788ull);

  struct Case {
    const char* name;
    std::vector<uint8_t> datagram;
    std::string fault;
  };
  std::vector<uint8_t> lobby(expected);
  lobby[3] = 'L';
  std::vector<uint8_t> version2(expected);
  version2[4] = 2;
  const Case cases[] = {
      {"empty", {}, "not a session packet"},
      {"four bytes of magic alone", {'V', 'X', 'P', 'N'}, "not a session packet"},
      {"a lobby datagram", lobby, "not a session packet"},
      {"another version", version2, "unknown version"},
      {"fifteen bytes", std::vector<uint8_t>(expected.begin(), expected.end() - 1), "header cut short"},
  };
  for (const Case& c : cases) {
    const HeaderRead bad = ReadHeader(c.datagram);
    EXPECT_FALSE(bad.header) << c.name;
    EXPECT_EQ(std::string(bad.fault ? bad.fault : ""), c.fault) << c.name;
  }
}

// Only the fields that travel survive: the low 16 bits of the button words
// and the sent extension's fields, with its attached flag set.
TEST(SessionPacket, WireFormKeepsWhatTravels) {
  InputRecord stray = Remote(0x12345);
  stray.sample.nunchukStick[0] = 0.75f;  // a remote alone: no Nunchuk fields travel
  stray.sample.hasClassic = 1;
  const InputRecord wire = WireForm(stray);
  EXPECT_EQ(wire.sample.hold, 0x2345u);
  EXPECT_EQ(wire.sample.nunchukStick[0], 0.0f);
  EXPECT_EQ(wire.sample.hasClassic, 0);
  EXPECT_EQ(wire.sample.acc[0], 0.25f);

  InputRecord nunchuk = Remote(1);
  nunchuk.extension = 1;
  nunchuk.sample.nunchukStick[1] = -0.5f;
  EXPECT_EQ(WireForm(nunchuk).sample.hasNunchuk, 1);
  EXPECT_EQ(WireForm(nunchuk).sample.nunchukStick[1], -0.5f);

  InputRecord absent = Remote(0x0800);
  absent.present = 0;
  absent.extension = 1;
  EXPECT_TRUE(SameInput(WireForm(absent), InputRecord{0, 1, {}}));
  EXPECT_EQ(FrameBytes(absent), std::vector<uint8_t>{0x02});

  InputRecord negativeZero = Remote(0);
  negativeZero.sample.acc[0] = -0.0f;
  EXPECT_FALSE(SameInput(WireForm(negativeZero), WireForm(Remote(0, 0.0f))));
}

// Blocks, repeats and the trailer read back as written; a repeat costs one
// byte, and the first frame of a block is written in full even when it
// equals the frame before the block.
TEST(SessionPacket, InputPacketRoundTrip) {
  InputPacketWriter writer(1, 42, {10, 11, kNoFrame, 13});
  ASSERT_TRUE(writer.BeginBlock(0, 5));
  ASSERT_TRUE(writer.AddFrame(Remote(0x0800)));
  ASSERT_TRUE(writer.AddFrame(Remote(0x0800)));
  ASSERT_TRUE(writer.AddFrame(Classic(0x10)));
  ASSERT_TRUE(writer.BeginBlock(2, 7));
  ASSERT_TRUE(writer.AddFrame(Classic(0x10)));
  InputTrailer trailer{9, 0xABCDEF0123456789ull, 1000, 900, 7, 4};
  const std::vector<uint8_t> packet = writer.Finish(trailer);
  const size_t remoteBytes = 1 + 2 + 12;
  const size_t classicBytes = remoteBytes + 2 + 16 + 8 + 2;
  EXPECT_EQ(packet.size(), kHeaderBytes + 16 + 1 + 6 + remoteBytes + 1 + classicBytes + 6 + classicBytes + kTrailerBytes);

  const InputPacket read = ReadInputPacket(Body(packet));
  EXPECT_EQ(read.fault, nullptr);
  EXPECT_TRUE(read.acksRead);
  EXPECT_EQ(read.acks, (std::array<uint32_t, 4>{10, 11, kNoFrame, 13}));
  ASSERT_EQ(read.blocks.size(), 2u);
  EXPECT_EQ(read.blocks[0].player, 0);
  EXPECT_EQ(read.blocks[0].first, 5u);
  ASSERT_EQ(read.blocks[0].frames.size(), 3u);
  EXPECT_TRUE(SameInput(read.blocks[0].frames[1], WireForm(Remote(0x0800))));
  EXPECT_TRUE(SameInput(read.blocks[0].frames[2], WireForm(Classic(0x10))));
  ASSERT_EQ(read.blocks[1].frames.size(), 1u);
  EXPECT_TRUE(SameInput(read.blocks[1].frames[0], WireForm(Classic(0x10))));
  ASSERT_TRUE(read.trailer);
  EXPECT_EQ(read.trailer->hashFrame, 9u);
  EXPECT_EQ(read.trailer->hash, 0xABCDEF0123456789ull);
  EXPECT_EQ(read.trailer->clock, 1000u);
  EXPECT_EQ(read.trailer->echo, 900u);
  EXPECT_EQ(read.trailer->held, 7u);
  EXPECT_EQ(read.trailer->desyncFrame, 4u);
}

// What arrives cut or malformed keeps what was decoded before the fault and
// never the trailer.
TEST(SessionPacket, CutAndMalformedInputKeepsThePrefix) {
  InputPacketWriter writer(0, 1, {0, 0, 0, 0});
  writer.BeginBlock(1, 3);
  writer.AddFrame(Remote(1));
  writer.AddFrame(Remote(2));
  const std::vector<uint8_t> whole = Body(writer.Finish({}));
  const size_t blockAt = 17;  // acknowledgements and the count
  const size_t secondFrameAt = blockAt + 6 + 15;

  struct Case {
    const char* name;
    std::vector<uint8_t> body;
    size_t blocks;
    size_t framesOfLast;
    bool acks;
    std::string fault;
  };
  auto cut = [&](size_t size) { return std::vector<uint8_t>(whole.begin(), whole.begin() + size); };
  auto with = [&](size_t at, uint8_t value) {
    std::vector<uint8_t> body = whole;
    body[at] = value;
    return body;
  };
  const Case cases[] = {
      {"acknowledgements cut", cut(10), 0, 0, false, "acknowledgements cut short"},
      {"no block count", cut(16), 0, 0, true, "acknowledgements cut short"},
      {"block header cut", cut(blockAt + 3), 0, 0, true, "block header cut short"},
      {"second frame cut", cut(secondFrameAt + 4), 1, 1, true, "frame cut short"},
      {"no trailer", cut(whole.size() - kTrailerBytes), 1, 2, true, "trailer cut short"},
      {"trailer one byte short", cut(whole.size() - 1), 1, 2, true, "trailer cut short"},
      {"a block starting with a repeat", with(blockAt + 6, kRepeatFrame), 1, 0, true, "a block starts with a repeat"},
      {"an extension of 3", with(secondFrameAt, 0x07), 1, 1, true, "unknown frame flags"},
      {"unknown flag bits", with(secondFrameAt, 0x11), 1, 1, true, "unknown frame flags"},
      {"49 frames", with(blockAt + 5, 49), 0, 0, true, "block longer than 48 frames"},
  };
  for (const Case& c : cases) {
    const InputPacket read = ReadInputPacket(c.body);
    EXPECT_EQ(std::string(read.fault ? read.fault : ""), c.fault) << c.name;
    EXPECT_FALSE(read.trailer) << c.name;
    EXPECT_EQ(read.acksRead, c.acks) << c.name;
    ASSERT_EQ(read.blocks.size(), c.blocks) << c.name;
    if (c.blocks > 0) {
      EXPECT_EQ(read.blocks.back().frames.size(), c.framesOfLast) << c.name;
    }
  }
}

// 48 changed Classic Controller frames cannot fit one packet: the block
// ends at the last frame that fits, later blocks are refused, and the
// packet stays within 1400 bytes with its trailer.
TEST(SessionPacket, WriterCapsABlockThatCannotFitWhole) {
  InputPacketWriter writer(0, 1, {0, 0, 0, 0});
  ASSERT_TRUE(writer.BeginBlock(1, 3));
  uint32_t written = 0;
  while (written < kMaxBlockFrames && writer.AddFrame(Classic(written))) ++written;
  EXPECT_GT(written, 0u);
  EXPECT_LT(written, kMaxBlockFrames);
  EXPECT_FALSE(writer.BeginBlock(2, 3));
  const std::vector<uint8_t> packet = writer.Finish({});
  EXPECT_LE(packet.size(), kMaxPacketBytes);
  const InputPacket read = ReadInputPacket(Body(packet));
  ASSERT_TRUE(read.trailer);
  ASSERT_EQ(read.blocks.size(), 1u);
  EXPECT_EQ(read.blocks[0].frames.size(), written);

  // Unchanged frames cost a byte each: 48 of them fit with room to spare,
  // and a 49th is refused.
  InputPacketWriter repeats(0, 1, {0, 0, 0, 0});
  ASSERT_TRUE(repeats.BeginBlock(1, 3));
  for (uint32_t i = 0; i < kMaxBlockFrames; ++i) ASSERT_TRUE(repeats.AddFrame(Classic(1)));
  EXPECT_FALSE(repeats.AddFrame(Classic(1)));
  EXPECT_EQ(repeats.BlockCount(), 0);  // the open block counts once ended
  repeats.EndBlock();
  EXPECT_EQ(repeats.BlockCount(), 1);
}

// The fuzz target's seeds are small valid packets: every header reads, and
// every input packet reads whole with its trailer.
TEST(SessionPacket, FuzzSeedsReadWhole) {
  size_t seeds = 0;
  const std::filesystem::path corpus = std::filesystem::path(FERROWICK_SOURCE_DIR) / "fuzz/corpus/session_packet";
  for (const auto& entry : std::filesystem::directory_iterator(corpus)) {
    std::ifstream in(entry.path(), std::ios::binary);
    const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const HeaderRead read = ReadHeader(bytes);
    ASSERT_TRUE(read.header) << entry.path();
    if (read.header->type == PacketType::Input) {
      const InputPacket packet = ReadInputPacket(std::span<const uint8_t>(bytes).subspan(kHeaderBytes));
      EXPECT_TRUE(packet.trailer) << entry.path() << ": " << (packet.fault ? packet.fault : "");
    }
    ++seeds;
  }
  EXPECT_GE(seeds, 5u);
}
}  // namespace
