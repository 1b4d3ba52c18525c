#include "platform/virtual_memory.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

namespace {

// Well clear of the guest window of this build (and inside the application
// range every sanitizer build allows).
constexpr uintptr_t kTestBase = FERROWICK_GUEST_BASE + 0x200000000ull;
constexpr uint64_t kSize = 0x100000;

uint8_t* At(uintptr_t address) { return reinterpret_cast<uint8_t*>(address); }

TEST(VirtualMemoryTest, ReservationSectionsViewsAndProtection) {
  bool elsewhere = true;
  ASSERT_TRUE(platform::ReserveFixed(kTestBase, kSize, elsewhere).ok());
  EXPECT_FALSE(elsewhere);

  // The same range again is refused and the first reservation stays.
  const platform::Status again = platform::ReserveFixed(kTestBase, kSize, elsewhere);
  EXPECT_FALSE(again.ok());
  EXPECT_NE(again.message().find("failed (errno="), std::string::npos) << again.message();

  platform::Section section;
  ASSERT_TRUE(platform::CreateSection(0x20000, "ferrowick-test", section).ok());
  uint8_t* alias = nullptr;
  ASSERT_TRUE(platform::MapSectionAnywhere(section, alias).ok());
  // Two views of the section's second half inside the reservation: one byte everywhere.
  ASSERT_TRUE(platform::MapSectionAt(section, 0x10000, 0x10000, kTestBase).ok());
  ASSERT_TRUE(platform::MapSectionAt(section, 0x10000, 0x10000, kTestBase + 0x40000).ok());
  At(kTestBase)[5] = 0xAB;
  EXPECT_EQ(At(kTestBase + 0x40000)[5], 0xAB);
  EXPECT_EQ(alias[0x10005], 0xAB);
  alias[0x1FFFF] = 0xCD;
  EXPECT_EQ(At(kTestBase)[0xFFFF], 0xCD);

  // A reserved page made accessible reads zero and takes writes.
  ASSERT_TRUE(platform::Protect(kTestBase + 0x80000, 0x1000, platform::Protection::ReadWrite).ok());
  EXPECT_EQ(At(kTestBase + 0x80000)[17], 0);
  At(kTestBase + 0x80000)[17] = 1;
  EXPECT_EQ(platform::ProtectRaw(kTestBase + 0x80000, 0x1000, platform::Protection::Read), 0);
  EXPECT_EQ(At(kTestBase + 0x80000)[17], 1);
  EXPECT_NE(platform::ProtectRaw(kTestBase + 1, 0x1000, platform::Protection::Read), 0);  // unaligned: EINVAL

  // Zeroing the section clears every view of it.
  ASSERT_TRUE(platform::ZeroSection(section).ok());
  EXPECT_EQ(At(kTestBase)[5], 0);
  EXPECT_EQ(At(kTestBase + 0x40000)[0xFFFF], 0);
  EXPECT_EQ(alias[0x10005], 0);
}

}  // namespace
