// The guest time base and system time, on the deterministic clock (set by
// hand) and on the host's.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "tests/os/alarm_test_support.h"

namespace {
using namespace alarm_test;

class TimeBaseTest : public AlarmTest {
 protected:
  uint64_t Result() const { return (static_cast<uint64_t>(ctx_.gpr[3]) << 32) | ctx_.gpr[4]; }
};

TEST_F(TimeBaseTest, OneGetTimeAdvancesTheVirtualClockByAtLeastOneRead) {
  DetClock::detail::g_now.store(0x00000001FFFFFF00ull);
  SetBias(0x5000);
  AbiRawCpuThunk<&OS__GetTime_HLE>::Invoke(&ctx_);
  EXPECT_EQ(Result(), 0x00000001FFFFFF00ull) << "the raw time base, no bias";
  EXPECT_GE(DetClock::Now(), 0x00000001FFFFFF00ull + DetClock::kTicksPerGuestRead);
}

// The high word is read again until it matches, so a carry between the two
// reads is never seen half done.
TEST_F(TimeBaseTest, ACarryBetweenTheHalvesIsReadAgain) {
  DetClock::detail::g_now.store(0x00000001FFFFFFF0ull);
  AbiRawCpuThunk<&OS__GetTime_HLE>::Invoke(&ctx_);
  EXPECT_EQ(ctx_.gpr[3], 2u) << "the high word after the carry";
  EXPECT_EQ(ctx_.gpr[4], 0x0000002Du) << "with the low word read after it";
}

TEST_F(TimeBaseTest, SystemTimeAddsTheBiasWithoutAdvancingTheClock) {
  struct Case {
    const char* name;
    uint64_t ticks;
    uint64_t bias;
    uint64_t systemTime;
  };
  const Case cases[] = {
      {"no bias", 0x123456789ull, 0, 0x123456789ull},
      {"a bias", 0x123456789ull, 0x100000000ull, 0x223456789ull},
      {"wrapping at 64 bits", 0x10, 0xFFFFFFFFFFFFFFF8ull, 0x8},
  };
  for (const Case& c : cases) {
    DetClock::detail::g_now.store(c.ticks);
    SetBias(c.bias);
    AbiRawCpuThunk<&OS____GetSystemTime>::Invoke(&ctx_);
    EXPECT_EQ(Result(), c.systemTime) << c.name;
    EXPECT_EQ(DetClock::Now(), c.ticks) << c.name;
    EXPECT_EQ(OsHleInternal::ReadSystemTime(), c.systemTime) << c.name;
  }
}

TEST_F(TimeBaseTest, SystemTimeIsReadWithInterruptsOffAndRestoresTheirState) {
  for (const bool enabled : {false, true}) {
    OsHleInternal::g_interrupts_enabled.store(enabled);
    Memory::Write32(kCurrentContext, ThreadAt(0));
    AbiRawCpuThunk<&OS____GetSystemTime>::Invoke(&ctx_);
    EXPECT_EQ(OS_HLE_InterruptsEnabled(), enabled);
  }
}

// With guest memory gone the bias cannot be read: the line names the place,
// and the raw time base is the answer.
TEST_F(TimeBaseTest, AnUnreadableBiasGivesTheRawTimeBase) {
  DetClock::detail::g_now.store(0x700000000ull);
  Memory::Reset();
  testing::internal::CaptureStderr();
  AbiRawCpuThunk<&OS____GetSystemTime>::Invoke(&ctx_);
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("[os] OS____GetSystemTime_801aad7c: memory error at 0x800030d8"), std::string::npos) << log;
  EXPECT_EQ(Result(), 0x700000000ull);
  Memory::Init(Memory::Config::WiiDefaults());
}

TEST_F(TimeBaseTest, TheHostTimeBaseNeverGoesBackwards) {
  DetClock::detail::g_enabled = false;
  AbiRawCpuThunk<&OS__GetTime_HLE>::Invoke(&ctx_);
  const uint64_t first = Result();
  func_801088F8(&ctx_);
  EXPECT_GE(Result(), first);
  func_80108918(&ctx_);
  EXPECT_GE(Result(), first) << "system time with a zero bias";
}

// The result goes into the register file the caller passed (the one it
// reads), not into another that happens to be current.
TEST_F(TimeBaseTest, TheResultGoesToTheCallersRegisterFile) {
  DetClock::detail::g_now.store(0x0000000A0000000Bull);
  CpuContext other{};
  const CpuContextScope scope(&other);
  AbiRawCpuThunk<&OS____GetSystemTime>::Invoke(&ctx_);
  EXPECT_EQ(Result(), 0x0000000A0000000Bull);
  EXPECT_EQ(other.gpr[3], 0u);
  EXPECT_EQ(other.gpr[4], 0u);
}

}  // namespace
