// The per-frame memory hash of a session: which slice of MEM1 and MEM2 a
// frame covers, on real guest memory.
#include <xxhash.h>

#include <gtest/gtest.h>

#include <vector>

#include "runtime/cpu/memory.h"
#include "runtime/netplay/lockstep_session.h"

namespace {
using NetplaySession::GuestMemory;
using NetplaySession::kHashSliceBytes;
using NetplaySession::SliceHash;

// Compares SliceHash with hashes computed here from explicit address ranges. MEM1 (24 MiB) and the
// first 64 MiB of MEM2 are treated as one run of 88 MiB, cut into 64 slices of 0x160000 bytes, and
// a frame hashes slice frame % 64. The fixture writes its marks before each test, and the expected
// values read that same memory.
constexpr uint32_t kMem1 = 0x80000000;
constexpr uint32_t kMem2 = 0x90000000;

uint64_t HashOf(std::initializer_list<std::pair<uint32_t, uint32_t>> ranges) {
  std::vector<uint8_t> bytes;
  for (const auto& [address, length] : ranges) {
    const uint8_t* at = Memory::GetPointer(address, length);
    bytes.insert(bytes.end(), at, at + length);
  }
  // Joins the ranges in the given order and hashes them once, so a slice across both memories must
  // equal one hash over the joined bytes.
  return XXH3_64bits(bytes.data(), bytes.size());
}

class SessionMemoryHash : public testing::Test {
 protected:
  void SetUp() override {
    Memory::Init(Memory::Config::WiiDefaults());
    // Marks near every border the slices meet.
    Memory::Write32(kMem1, 0x11111111);
    // The last word of MEM1, which lies in slice 17 together with the first word of MEM2.
    Memory::Write32(kMem1 + 0x17FFFFC, 0x22222222);
    Memory::Write32(kMem2, 0x33333333);
    Memory::Write32(kMem2 + 0x3FFFFFC, 0x44444444);
  }
};

TEST_F(SessionMemoryHash, SlicesCoverMem1ThenMem2InOrder) {
  struct Case {
    const char* name;
    uint32_t frame;
    uint64_t expected;
  };
  // Slice 17 starts at 17 * 0x160000 = 0x1760000, leaving 0xA0000 bytes of MEM1 and taking 0xC0000
  // from MEM2. Frame 81 wraps to it, as 81 - 64 = 17.
  const Case cases[] = {
      {"slice 0 starts MEM1", 0, HashOf({{kMem1, kHashSliceBytes}})},
      {"slice 17 is MEM1's end then MEM2's start", 17, HashOf({{kMem1 + 0x1760000, 0xA0000}, {kMem2, 0xC0000}})},
      {"slice 18 lies in MEM2", 18, HashOf({{kMem2 + 0xC0000, kHashSliceBytes}})},
      {"slice 63 ends at 64 MiB of MEM2", 63, HashOf({{kMem2 + 0x4000000 - kHashSliceBytes, kHashSliceBytes}})},
      {"frame 81 is slice 17 again", 81, HashOf({{kMem1 + 0x1760000, 0xA0000}, {kMem2, 0xC0000}})},
  };
  for (const Case& c : cases) EXPECT_EQ(SliceHash(c.frame, GuestMemory()), c.expected) << c.name;
  EXPECT_NE(SliceHash(0, GuestMemory()), SliceHash(1, GuestMemory()));
}

// A part that is not mapped is left out of the slice's hash.
TEST_F(SessionMemoryHash, UnmappedPartsAreLeftOut) {
  const NetplaySession::MemoryView mem1Only = [](uint32_t address, uint64_t length) -> const uint8_t* {
    return address < kMem2 ? Memory::GetPointer(address, length) : nullptr;
  };
  EXPECT_EQ(SliceHash(17, mem1Only), HashOf({{kMem1 + 0x1760000, 0xA0000}}));
  // Slice 40 starts at 0x3700000, past MEM1's 0x1800000 bytes, so nothing is left and the hash is
  // that of empty input.
  EXPECT_EQ(SliceHash(40, mem1Only), XXH3_64bits(nullptr, 0));
}
}  // namespace
