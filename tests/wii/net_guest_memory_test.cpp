// The network services' guest-memory helpers in real guest memory, and the
// "[net] " line: result words only where they fit, strings cut at their NUL
// or limit, ranges that run out of guest memory refused before any byte is
// written, and messages cut at 512 bytes.
#include "runtime/wii/net_guest_memory.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "runtime/cpu/memory.h"
#include "tests/cpu/memory_test_support.h"

namespace {
using namespace NetworkHle;

// The page the writing tests use, well inside guest memory, so a refusal there comes from a length
// or an index and not from the address.
constexpr uint32_t kAt = 0x80010000;
constexpr uint32_t kMem1End = 0x80000000 + 0x1800000;
// None of the values written below contain this byte, and it is not zero, so zeroing shows up as a
// change as well.
constexpr uint8_t kUntouched = 0xA5;

class NetGuestMemory : public memtest::GuestMemoryTest {
 protected:
  static void Fill(uint32_t address, uint32_t size) {
    std::memset(Memory::GetPointer(address, size), kUntouched, size);
  }
  static bool Untouched(uint32_t address, uint32_t size) {
    const uint8_t* p = Memory::GetPointer(address, size);
    for (uint32_t i = 0; i < size; ++i) {
      if (p[i] != kUntouched) return false;
    }
    return true;
  }
};

TEST_F(NetGuestMemory, ResultWordsGoOnlyWhereTheyFit) {
  Fill(kAt, 16);
  // A result word needs four bytes, so three are refused, and so is address 0 even with enough
  // length.
  EXPECT_FALSE(WriteReturn(kAt, 3, -1));
  EXPECT_FALSE(WriteReturn(0, 4, -1));
  EXPECT_TRUE(Untouched(kAt, 16));
  EXPECT_TRUE(WriteReturn(kAt, 4, -42));
  // The word is the two's complement of the result: -42 is 0x100000000 - 0x2A.
  EXPECT_EQ(Memory::Read32(kAt), 0xFFFFFFD6u);
  EXPECT_TRUE(Untouched(kAt + 4, 12));

  // Both vectors start at the same address, so one look at its eight bytes covers both refusals:
  // index 0 is two bytes long, and index 2 lies past the list.
  const std::vector<RuntimeHle::IoVector> vectors = {{kAt + 8, 2}, {kAt + 8, 8}};
  EXPECT_FALSE(WriteVectorReturn(vectors, 0, 5));
  EXPECT_FALSE(WriteVectorReturn(vectors, 2, 5));
  EXPECT_TRUE(Untouched(kAt + 8, 8));
  EXPECT_TRUE(WriteVectorReturn(vectors, 1, 5));
  EXPECT_EQ(Memory::Read32(kAt + 8), 5u);
}

TEST_F(NetGuestMemory, VectorsAndStrings) {
  // Each vector is two words in guest memory, address then length, so the second one starts at +8.
  Memory::Write32(kAt, 0x80001000);
  Memory::Write32(kAt + 4, 32);
  Memory::Write32(kAt + 8, 0);
  Memory::Write32(kAt + 12, 0);
  const std::vector<RuntimeHle::IoVector> vectors = ReadVectors(kAt, 2);
  ASSERT_EQ(vectors.size(), 2u);
  EXPECT_EQ(vectors[0].address, 0x80001000u);
  EXPECT_EQ(vectors[0].length, 32u);
  EXPECT_EQ(vectors[1].address, 0u);
  EXPECT_TRUE(ReadVectors(kAt, 0).empty());

  // The eighth byte copied is the literal's own NUL. A limit of 100 stops at the first NUL, after
  // "abc", and a limit of 2 cuts before it.
  std::memcpy(Memory::GetPointer(kAt, 8), "abc\0def", 8);
  EXPECT_EQ(ReadGuestString(kAt, 100), "abc");
  EXPECT_EQ(ReadGuestString(kAt, 2), "ab");
  EXPECT_EQ(ReadGuestString(kAt, 0), "");
  EXPECT_EQ(ReadGuestString(0, 100), "");
  EXPECT_EQ(Lower("Example.COM"), "example.com");
  EXPECT_TRUE(StartsWith("nas.example", "nas."));
  EXPECT_FALSE(StartsWith("na", "nas."));
}

TEST_F(NetGuestMemory, RangesRunningOutOfGuestMemoryAreNotHalfWritten) {
  // Only four of the eight bytes asked for exist. They must keep the fill after both throws, which
  // shows that the whole range is checked before the first byte is written.
  Fill(kMem1End - 4, 4);
  EXPECT_THROW(ZeroMemoryRange(kMem1End - 4, 8), Memory::AccessViolation);
  const uint8_t bytes[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  EXPECT_THROW(CopyToGuest(kMem1End - 4, bytes, 8), Memory::AccessViolation);
  EXPECT_TRUE(Untouched(kMem1End - 4, 4));
  EXPECT_FALSE(GuestBufferUsable(kMem1End - 4, 8));
  EXPECT_TRUE(GuestBufferUsable(kMem1End - 4, 4));
  EXPECT_FALSE(GuestBufferUsable(0, 4));
  EXPECT_TRUE(GuestBufferUsable(kAt, 0));

  Fill(kAt, 16);
  // A zero length, address 0 and a null source each write nothing, and the null source still
  // counts as success.
  ZeroMemoryRange(kAt, 0);
  ZeroMemoryRange(0, 8);
  EXPECT_TRUE(CopyToGuest(kAt, nullptr, 8));
  EXPECT_TRUE(Untouched(kAt, 16));
  // Zeroing covers bytes 2 to 5 and the copy bytes 8 to 10, so 0, 1 and 11 to 15 must keep the
  // fill.
  ZeroMemoryRange(kAt + 2, 4);
  EXPECT_TRUE(CopyToGuest(kAt + 8, bytes, 3));
  EXPECT_EQ(Memory::Read32(kAt + 2), 0u);
  EXPECT_EQ(Memory::Read8(kAt + 10), 3);
  EXPECT_TRUE(Untouched(kAt, 2));
  EXPECT_TRUE(Untouched(kAt + 11, 5));
}

TEST(NetFailLine, OneFlushedLineCutAt512Bytes) {
  testing::internal::CaptureStderr();
  NetFail("recv failed fd=%u host=%d wii=%d", 3u, 10054, -15);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "[net] recv failed fd=3 host=10054 wii=-15\n");
  const std::string longText(600, 'x');
  testing::internal::CaptureStderr();
  NetFail("%s", longText.c_str());
  // Of the 600 characters 511 remain; the prefix and the newline are added outside that limit.
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "[net] " + std::string(511, 'x') + "\n");
}

}  // namespace
