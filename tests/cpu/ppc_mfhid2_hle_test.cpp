#include "runtime/cpu/ppc_mfhid2_hle.h"

#include <gtest/gtest.h>

namespace {

// PPCMfhid2's replacement reads HID2 of the thread's current register file,
// which need not be the one it is given for its result.
TEST(PPCMfhid2HleTest, ReadsTheCurrentRegisterFilesHid2) {
  CpuContext current{};
  current.gpr[1] = 0x80F00000;
  CpuContext caller{};
  caller.gpr[1] = 0x80E00000;
  caller.hid2 = 0x12345678;
  {
    CpuContextScope scope(&current);
    // HID2 of 0 is first set to the boot value.
    PPCMfhid2_HLE(&caller);
    EXPECT_EQ(caller.gpr[3], kDefaultHid2);
    EXPECT_EQ(current.hid2, kDefaultHid2);
    EXPECT_EQ(caller.hid2, 0x12345678u);

    current.hid2 = 0xF0000000;
    PPCMfhid2_HLE(&caller);
    EXPECT_EQ(caller.gpr[3], 0xF0000000u);
    EXPECT_EQ(current.hid2, 0xF0000000u);
  }
}

TEST(PPCMfhid2HleTest, WithoutACurrentRegisterFileAnswersTheBootValueAndStoresNothing) {
  ASSERT_EQ(g_currentCpuContext, nullptr);
  CpuContext caller{};
  caller.hid2 = 0;
  PPCMfhid2_HLE(&caller);
  EXPECT_EQ(caller.gpr[3], kDefaultHid2);
  EXPECT_EQ(caller.hid2, 0u);
}

}  // namespace
