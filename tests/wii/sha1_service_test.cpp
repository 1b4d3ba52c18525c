// The "/dev/sha" outputs written into real guest memory: the digest of
// everything hashed so far, the context area's fixed words and bit count, and
// which vectors leave guest memory untouched.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "runtime/cpu/memory.h"
#include "runtime/wii/sha1_service.h"
#include "tests/cpu/memory_test_support.h"

namespace {

// Each test hashes bytes through a ShaHandle, has WriteShaOutputs store the context area and the
// digest, and reads both back from guest memory. The areas are filled with a marker byte first, so
// a store outside the 28 context bytes or the 20 digest bytes shows as a changed marker. The
// unusable-vector tests differ in their result: a bad hash area fails the whole call, a bad
// context area is only skipped.
constexpr uint32_t kContext = 0x80001000;
constexpr uint32_t kHash = 0x80002000;
constexpr uint8_t kUntouched = 0xA5;

// Writes the high four bits of each byte first, so 0xA9 becomes "a9" and the text compares
// directly with a digest in its usual notation.
std::string HexAt(uint32_t address, uint32_t size) {
  static const char* digits = "0123456789abcdef";
  std::string text;
  for (uint32_t i = 0; i < size; ++i) {
    const uint8_t byte = Memory::Read8(address + i);
    text += digits[byte >> 4];
    text += digits[byte & 15];
  }
  return text;
}

// A stored byte that happens to equal the marker goes unnoticed; a stray write is caught by the
// other bytes of the range.
bool AllUntouched(uint32_t address, uint32_t size) {
  for (uint32_t i = 0; i < size; ++i) {
    if (Memory::Read8(address + i) != kUntouched) return false;
  }
  return true;
}

// Hashing has two halves that must stay in step: the state takes the bytes, and bytesHashed takes
// the count behind the bit count words.
void Feed(ShaHandle& handle, const std::string& bytes) {
  handle.state.Update(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  handle.bytesHashed += bytes.size();
}

class ShaOutputsTest : public memtest::GuestMemoryTest {
 protected:
  void SetUp() override {
    GuestMemoryTest::SetUp();
    std::memset(Memory::GetPointer(kContext, 64), kUntouched, 64);
    std::memset(Memory::GetPointer(kHash, 64), kUntouched, 64);
  }
  // The guest must always see SHA-1's initial values, never the running state.
  void ExpectInitialWords() {
    // The five words fill context bytes 0 to 19; the bit count follows at 20 (high) and 24 (low).
    EXPECT_EQ(Memory::Read32(kContext + 0), 0x67452301u);
    EXPECT_EQ(Memory::Read32(kContext + 4), 0xEFCDAB89u);
    EXPECT_EQ(Memory::Read32(kContext + 8), 0x98BADCFEu);
    EXPECT_EQ(Memory::Read32(kContext + 12), 0x10325476u);
    EXPECT_EQ(Memory::Read32(kContext + 16), 0xC3D2E1F0u);
  }
};

TEST_F(ShaOutputsTest, DigestAndBitCountFollowEverythingHashedSoFar) {
  struct Case {
    const char* name;
    std::vector<std::string> updates;  // outputs written after each one
    const char* digest;                // after the last
    uint32_t bitsHigh;
    uint32_t bitsLow;
  };
  const Case cases[] = {
      {"init with no data: the empty message", {}, "da39a3ee5e6b4b0d3255bfef95601890afd80709", 0, 0},
      {"ab then c: the digest of abc", {"ab", "c"}, "a9993e364706816aba3e25717850c26c9cd0d89d", 0, 24},
      {"an empty update changes nothing", {"ab", ""}, "da23614e02469a0d7c7bd1bdab5c9c474b1904dc", 0, 16},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Fills both areas with the marker again, so that no case can pass on the output of the one
    // before it.
    SetUp();
    ShaHandle handle;
    // Writing before any update gives the first case its result: its update list is empty, so the
    // loop below never runs.
    ASSERT_TRUE(WriteShaOutputs(handle, {kContext, 28}, {kHash, 20}));
    for (const std::string& update : c.updates) {
      Feed(handle, update);
      // Writing after each update also shows that an early write does no harm: "ab" is written
      // out, yet adding "c" still ends in the digest of "abc".
      ASSERT_TRUE(WriteShaOutputs(handle, {kContext, 28}, {kHash, 20}));
    }
    EXPECT_EQ(HexAt(kHash, 20), c.digest);
    ExpectInitialWords();
    EXPECT_EQ(Memory::Read32(kContext + 20), c.bitsHigh);
    // Three bytes hashed are 3 * 8 = 24 bits.
    EXPECT_EQ(Memory::Read32(kContext + 24), c.bitsLow);
    EXPECT_TRUE(AllUntouched(kHash + 20, 44));
    EXPECT_TRUE(AllUntouched(kContext + 28, 36));
  }
}

TEST_F(ShaOutputsTest, WritingTheOutputsLeavesTheRunningStateUnfinished) {
  ShaHandle handle;
  Feed(handle, "ab");
  ASSERT_TRUE(WriteShaOutputs(handle, {kContext, 28}, {kHash, 20}));
  EXPECT_EQ(HexAt(kHash, 20), "da23614e02469a0d7c7bd1bdab5c9c474b1904dc");
  Feed(handle, "c");
  uint8_t digest[20];
  // Finishing a SHA-1 state pads it. Had the write above finished handle.state itself and not a
  // copy, adding "c" could not lead to the digest of "abc".
  handle.state.Final(digest);
  const std::vector<uint8_t> abc = {0xa9, 0x99, 0x3e, 0x36, 0x47, 0x06, 0x81, 0x6a, 0xba, 0x3e,
                                    0x25, 0x71, 0x78, 0x50, 0xc2, 0x6c, 0x9c, 0xd0, 0xd8, 0x9d};
  EXPECT_EQ(std::vector<uint8_t>(digest, digest + 20), abc);
}

TEST_F(ShaOutputsTest, AnUnusableHashAreaWritesNothing) {
  struct Case {
    const char* name;
    RuntimeHle::IoVector hash;
  };
  const Case cases[] = {
      {"address 0", {0, 20}},
      {"19 bytes", {kHash, 19}},
      {"no guest memory there", {0x70000000, 20}},
      {"20 bytes running past the end of MEM1", {0x817FFFF0, 20}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ShaHandle handle;
    Feed(handle, "abc");
    // The last 16 bytes of MEM1, which ends at 0x81800000. A 20-byte vector from here has 16 bytes
    // inside and 4 outside, so a write without a check of the full range would change these
    // markers.
    std::memset(Memory::GetPointer(0x817FFFF0, 16), kUntouched, 16);
    EXPECT_FALSE(WriteShaOutputs(handle, {kContext, 28}, c.hash));
    // The context vector is usable in every case and must still stay untouched, so the hash area
    // has to be checked before the context is written.
    EXPECT_TRUE(AllUntouched(kContext, 64));
    EXPECT_TRUE(AllUntouched(kHash, 64));
    EXPECT_TRUE(AllUntouched(0x817FFFF0, 16));
  }
}

TEST_F(ShaOutputsTest, AnUnusableContextAreaIsLeftAloneAndTheDigestStillWritten) {
  struct Case {
    const char* name;
    RuntimeHle::IoVector context;
  };
  const Case cases[] = {
      {"27 bytes", {kContext, 27}},
      {"address 0", {0, 28}},
      {"no guest memory there", {0x70000000, 28}},
      {"28 bytes running past the end of MEM1", {0x817FFFF0, 28}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The digest is the same in every case, so without this fill a case that wrote nothing would
    // pass on the previous one's bytes.
    std::memset(Memory::GetPointer(kHash, 64), kUntouched, 64);
    std::memset(Memory::GetPointer(0x817FFFF0, 16), kUntouched, 16);
    ShaHandle handle;
    Feed(handle, "abc");
    EXPECT_TRUE(WriteShaOutputs(handle, c.context, {kHash, 20}));
    EXPECT_EQ(HexAt(kHash, 20), "a9993e364706816aba3e25717850c26c9cd0d89d");
    // With 27 bytes the five words would still fit, but the area is skipped whole rather than
    // filled in part.
    EXPECT_TRUE(AllUntouched(kContext, 64));
    EXPECT_TRUE(AllUntouched(0x817FFFF0, 16));
  }
}

// The bit count is a 64-bit value split over two words: past 512 MiB the
// high word counts.
TEST_F(ShaOutputsTest, MoreThan512MiBHashedReachesTheHighBitCountWord) {
  ShaHandle handle;
  const std::vector<uint8_t> block(1u << 20, 0x5A);
  for (int i = 0; i < 512; ++i) handle.state.Update(block.data(), block.size());
  handle.state.Update(block.data(), 1);
  // Set by hand because the state was updated directly, without Feed. The count is 2^29 + 1 bytes,
  // or 2^32 + 8 bits: high word 1, low word 8.
  handle.bytesHashed = (uint64_t{1} << 29) + 1;
  ASSERT_TRUE(WriteShaOutputs(handle, {kContext, 28}, {kHash, 20}));
  EXPECT_EQ(Memory::Read32(kContext + 20), 1u);
  EXPECT_EQ(Memory::Read32(kContext + 24), 8u);
  ExpectInitialWords();
}

}  // namespace
