// The fiber manager's tests share: real guest memory and registry, the
// manager initialised on this thread (the scheduler fiber) with the test's
// body as the adopted main thread, and thread entries registered as
// translated code.
#pragma once

#include <gtest/gtest.h>
#include <xmmintrin.h>

#include <cstdint>
#include <cstring>

#include "runtime/cpu/cpu_context.h"
#include "runtime/cpu/registry_testing.h"
#include "runtime/os/guest_fiber_manager.h"
#include "tests/os/guest_os_test_support.h"

namespace guest_fiber_test {
using namespace guest_os_test;
using Fiber::GuestFiberManager;

constexpr uint32_t kMain = ThreadAt(0);
constexpr uint32_t kThreadA = ThreadAt(1);
constexpr uint32_t kThreadB = ThreadAt(2);
constexpr uint32_t kOther = ThreadAt(3);
constexpr uint32_t kGuestStack = 0x81000000;

// The guest's current-thread and current-context words, as the scheduler
// sets them before it switches.
inline void SetGuestCurrent(uint32_t thread) {
  Memory::Write32(kCurrentThread, thread);
  Memory::Write32(kCurrentContext, thread);
}

inline bool SameRegisters(const CpuContext& a, const CpuContext& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

class GuestFiberTest : public GuestOsTest {
 protected:
  void SetUp() override {
    GuestOsTest::SetUp();
    ResetTranslatedFunctionRegistryForTesting();
    Fiber::g_viRetracePendingCount.store(0);
    savedMxcsr_ = _mm_getcsr();
    GuestFiberManager::Initialize();
  }
  void TearDown() override {
    GuestFiberManager::Shutdown();
    _mm_setcsr(savedMxcsr_);
    KvrzApplyHostNiMode(0);
  }

  // The test body as the adopted boot thread, with recognisable registers.
  void AdoptMain(uint32_t fpscr = 0) {
    for (uint32_t n = 0; n < 32; ++n) main_.gpr[n] = 0x30000000 + n;
    main_.fpr[1] = 0x4010000000000000ull;
    main_.fpscr = fpscr;
    ctx_ = main_;
    KvrzApplyHostNiMode(fpscr);
    ASSERT_TRUE(GuestFiberManager::RegisterMainThreadAsFiber(kMain, &ctx_));
    SetGuestCurrent(kMain);
  }

  // Creates the thread and switches to it as the scheduler would.
  void Start(uint32_t thread, uint32_t entry, uint32_t arg = 0) {
    ASSERT_TRUE(GuestFiberManager::CreateGuestFiber(thread, entry, arg, kGuestStack));
    SetGuestCurrent(thread);
    GuestFiberManager::SwitchToThread(thread, &ctx_);
  }

  CpuContext main_{};
  CpuContext ctx_{};
  uint32_t savedMxcsr_ = 0;
};

}  // namespace guest_fiber_test
