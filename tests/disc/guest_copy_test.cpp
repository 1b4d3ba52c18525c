#include "runtime/disc/guest_copy.h"

#include <gtest/gtest.h>

#include "tests/disc/disc_test_support.h"

namespace {
using namespace disc_test;

TEST_F(DiscTest, CopiesAcrossPagesLeaveMemoryAsByteStoresWould) {
  const std::vector<uint8_t> bytes = Pattern(0x30000, 7);
  constexpr uint32_t kAcross = 0x801F0000;  // runs over a 1 MiB page boundary
  Memory::Write8(kAcross - 1, 0xEE);
  Memory::Write8(kAcross + 0x30000, 0xEE);
  CopyToGuest(kAcross, bytes.data(), static_cast<uint32_t>(bytes.size()));
  EXPECT_EQ(GuestBytes(kAcross, 0x30000), bytes);
  EXPECT_EQ(Memory::Read8(kAcross - 1), 0xEE);
  EXPECT_EQ(Memory::Read8(kAcross + 0x30000), 0xEE);
  FillGuest(kAcross + 0x10, 0, 0x2FFE0);
  EXPECT_EQ(GuestBytes(kAcross + 0x10, 0x2FFE0), std::vector<uint8_t>(0x2FFE0, 0));
  EXPECT_EQ(Memory::Read8(kAcross + 0x2FFF0), bytes[0x2FFF0]);

  // Into unmapped memory: the bytes before the end of MEM2 are written, then
  // the first unmapped store throws, as a run of byte stores would.
  constexpr uint32_t kEndOfMem2 = 0x98000000;
  EXPECT_THROW(CopyToGuest(kEndOfMem2 - 0x10, bytes.data(), 0x20), Memory::AccessViolation);
  EXPECT_EQ(GuestBytes(kEndOfMem2 - 0x10, 0x10), std::vector<uint8_t>(bytes.begin(), bytes.begin() + 0x10));
}

}  // namespace
