// The FIFO buffer: growth, display-list recording with its padding and
// overflow, and draining with staging splits.
#include "easel/gfx/staging.h"
#include "tests/easel/gx/fifo/fifo_test_support.h"

#include <cstring>

namespace fifo_test {
namespace {

using namespace easel::gx::fifo::detail;

// The buffer starts at 65536 bytes. Filling it exactly must not grow it; one more byte doubles it
// and has to carry the old contents over.
TEST_F(FifoTest, BufferGrowsByDoublingOrToTheNeededSize) {
  for (uint32_t i = 0; i < 65536; ++i) {
    write(static_cast<uint8_t>(i));
  }
  EXPECT_EQ(sBufferCapacity, 65536u);
  write(uint8_t{0xEE});
  EXPECT_EQ(sBufferCapacity, 131072u);
  EXPECT_EQ(get_buffer_size(), 65537u);
  EXPECT_EQ(get_buffer_data()[1000], static_cast<uint8_t>(1000));
  EXPECT_EQ(get_buffer_data()[65536], 0xEE);

  init();
  for (uint8_t i = 0; i < 10; ++i) {
    write(i);
  }
  std::vector<uint8_t> block(200000, 0x5A);
  // Doubling would give 131072, less than the 10 + 200000 bytes needed, so the capacity becomes
  // exactly 200010.
  write_data_grow(block.data(), static_cast<uint32_t>(block.size()));
  EXPECT_EQ(sBufferCapacity, 200010u);
  EXPECT_EQ(get_buffer_size(), 200010u);
  EXPECT_EQ(get_buffer_data()[9], 9);
  EXPECT_EQ(get_buffer_data()[200009], 0x5A);
}

// Values are stored in the host's byte order, so the caller swaps them to get the big-endian
// stream. Nothing is padded for alignment: 1 + 4 + 8 bytes make 13.
TEST_F(FifoTest, WritesKeepTheirBytesInOrder) {
  write(uint8_t{0x61});
  write(__builtin_bswap32(0x41000018u));
  write(__builtin_bswap64(0x0102030405060708u));
  const uint8_t expected[] = {0x61, 0x41, 0x00, 0x00, 0x18, 1, 2, 3, 4, 5, 6, 7, 8};
  ASSERT_EQ(get_buffer_size(), sizeof(expected));
  EXPECT_EQ(std::memcmp(get_buffer_data(), expected, sizeof(expected)), 0);
  clear_buffer();
  EXPECT_EQ(get_buffer_size(), 0u);
}

// written is the number of bytes recorded, and returned is the length end_display_list gives back,
// padding included.
struct ListCase {
  const char* name;
  uint32_t capacity;
  uint32_t written;
  uint32_t returned;
};

TEST_F(FifoTest, DisplayListsArePaddedWithZerosToThirtyTwoBytes) {
  const ListCase cases[] = {
      {"33 bytes end with 31 zeros", 100, 33, 64},
      {"64 bytes need no padding", 100, 64, 64},
      {"an empty list is empty", 100, 0, 0},
      // The padding stops at the capacity, and so does the length handed
      // back: the caller's buffer has no more bytes.
      {"padding stops at a capacity that is not a multiple of 32", 40, 33, 40},
  };
  for (const ListCase& c : cases) {
    // Larger than any capacity used here and filled with 0xAA, so a byte written past the returned
    // length shows up.
    std::vector<uint8_t> list(128, 0xAA);
    begin_display_list(list.data(), c.capacity);
    EXPECT_TRUE(in_display_list()) << c.name;
    for (uint32_t i = 0; i < c.written; ++i) {
      write(uint8_t{0x11});
    }
    EXPECT_EQ(end_display_list(), c.returned) << c.name;
    EXPECT_FALSE(in_display_list()) << c.name;
    for (uint32_t i = 0; i < 128; ++i) {
      const uint8_t expected = i < c.written ? 0x11 : i < c.returned ? 0x00 : 0xAA;
      ASSERT_EQ(list[i], expected) << c.name << ", byte " << i;
    }
  }
  EXPECT_EQ(get_buffer_size(), 0u) << "recorded bytes went into the FIFO buffer";
}

TEST_F(FifoTest, AValuePastTheListsEndIsDroppedWholeAndASmallerOneStillFits) {
  std::vector<uint8_t> list(16, 0xAA);
  write(uint8_t{0x99});  // before recording: stays in the FIFO buffer
  begin_display_list(list.data(), 6);
  write(__builtin_bswap32(0x01020304u));
  write(__builtin_bswap32(0x05060708u));  // would end 2 bytes past the capacity
  write(uint8_t{0x09});
  // The first value ends at 4, and the second would need 8 of the 6 bytes, so none of it is
  // written and the position stays. The single byte then lands at 4.
  EXPECT_EQ(sDlWritePos, 5u);
  // Padding to 32 is cut off at the capacity of 6, which leaves room for one zero. The 0xAA after
  // it must survive.
  EXPECT_EQ(end_display_list(), 6u);
  const uint8_t expected[] = {1, 2, 3, 4, 9, 0, 0xAA};
  EXPECT_EQ(std::memcmp(list.data(), expected, sizeof(expected)), 0);
  ASSERT_EQ(get_buffer_size(), 1u);
  EXPECT_EQ(get_buffer_data()[0], 0x99);
}

TEST_F(FifoTest, PacketWriterAppendsToTheFifoBuffer) {
  // A BP packet is 0x61, the register and three value bytes. A CP packet is 0x08, the register and
  // four value bytes.
  PacketWriter<FifoSink>(FifoSink{}).bp(0x51, 0xABCDEF).cp(kCpArrayStride, 8);
  const uint8_t expected[] = {0x61, 0x51, 0xAB, 0xCD, 0xEF, 0x08, 0xB0, 0, 0, 0, 8};
  ASSERT_EQ(get_buffer_size(), sizeof(expected));
  EXPECT_EQ(std::memcmp(get_buffer_data(), expected, sizeof(expected)), 0);
}

TEST_F(FifoTest, DrainingDecodesTheBufferAndEmptiesIt) {
  PacketWriter<FifoSink>(FifoSink{}).bp(0x51, 0xABCDEF);
  drain();
  EXPECT_EQ(g_gxState.clearDepth, 0xABCDEFu);
  EXPECT_EQ(get_buffer_size(), 0u);
  EXPECT_EQ(services.calls, std::vector<std::string>{"wait_for_frame_worker_sealed"});

  // Even with nothing to decode the frame worker is waited for.
  services.clear();
  drain();
  EXPECT_EQ(services.calls, std::vector<std::string>{"wait_for_frame_worker_sealed"});
}

// Three draws of 48 vertex bytes each, then a clear-depth write.
void three_draws(PacketWriter<FifoSink> w) {
  // Position and colour are sent directly: three floats and an RGBA8 colour, 12 + 4 = 16 bytes a
  // vertex and 48 for each triangle.
  w.cp(kCpVcdLo, 1u << 9 | 1u << 13).cp(kCpVatA, 1u | 4u << 1 | 1u << 13 | 5u << 14);
  for (int d = 0; d < 3; ++d) {
    w.draw(GX_DRAW_TRIANGLES, 0, 3);
    for (int i = 0; i < 48; ++i) {
      w.u8(0);
    }
  }
  w.bp(0x51, 0x000777);
}

TEST_F(FifoTest, ADrawThatDoesNotFitEndsTheCallAtItsOffsetAndDrainResumesThere) {
  three_draws(PacketWriter<FifoSink>(FifoSink{}));
  const uint32_t size = get_buffer_size();
  // The two CP packets take 6 bytes each. A draw is one command byte, a two-byte count and 48
  // vertex bytes, so 51 in all.
  const uint32_t thirdDraw = 12 + 2 * 51;
  // Two draws use 96 of the 100 bytes, and the third would need 144.
  services.set_staging_capacity(100);
  // The offset is that of the third draw's command byte, so decoding can start again with the
  // complete draw.
  EXPECT_EQ(process(get_buffer_data(), size, true), thirdDraw);
  EXPECT_NE(g_gxState.clearDepth, 0x777u) << "nothing after the refused draw may apply";

  SetUp();
  three_draws(PacketWriter<FifoSink>(FifoSink{}));
  services.set_staging_capacity(100);
  // Takes the counts gathered so far, so that the 3 expected below belongs to drain alone.
  EaselTakeGxStats(nullptr, nullptr, nullptr);
  drain();
  EXPECT_EQ(services.splits(), 1u);
  uint64_t draws = 0;
  EaselTakeGxStats(nullptr, nullptr, &draws);
  EXPECT_EQ(draws, 3u) << "the draw decoded again after the split counts once";
  EXPECT_EQ(get_buffer_size(), 0u);
  EXPECT_EQ(g_gxState.clearDepth, 0x777u);
  // Each draw is recorded once: the first two as one merged draw, the third
  // alone in the pass after the split, which it asked to be merged into
  // the full batch first.
  ASSERT_EQ(services.draws.size(), 2u);
  EXPECT_EQ(services.draws[0].vertexCount, 6u);
  EXPECT_EQ(services.draws[1].vertexCount, 3u);
  EXPECT_EQ(services.verts.size(), 3u * 48u);
  // The refused request is the third draw's attempt to merge. The two that ask for 256 and fit
  // match the two draws recorded.
  EXPECT_EQ(services.count("staging_has_space 48 0 6 0 refused"), 1u);
  EXPECT_EQ(services.count("staging_has_space 48 256 6 0 fits"), 2u);
}

TEST_F(FifoTest, ADrawThatFitsNoBatchIsACapacityErrorAndTheBufferStays) {
  three_draws(PacketWriter<FifoSink>(FifoSink{}));
  const uint32_t size = get_buffer_size();
  // Smaller than the 48 bytes of one draw, so even an empty batch can't take it. drain must give
  // up after one split and not go on splitting forever.
  services.set_staging_capacity(40);
  try {
    drain();
    FAIL() << "drain returned";
  } catch (const easel::gfx::StagingCapacityError& error) {
    EXPECT_STREQ(error.what(), "FIFO draw does not fit after capacity submission");
  }
  EXPECT_EQ(services.splits(), 1u);
  // The size is unchanged although the CP packets at the front were decoded before the failure.
  EXPECT_EQ(get_buffer_size(), size);
}

TEST_F(FifoTest, InitDropsTheBufferAndStopsRecording) {
  std::vector<uint8_t> list(64);
  write(uint8_t{1});
  begin_display_list(list.data(), 64);
  init();
  EXPECT_FALSE(in_display_list());
  EXPECT_EQ(get_buffer_size(), 0u);
  EXPECT_EQ(sBufferCapacity, 65536u);
  // With the pointer dropped, later writes can't reach the caller's list through it.
  EXPECT_EQ(sDlBuffer, nullptr);
}

}  // namespace
}  // namespace fifo_test
