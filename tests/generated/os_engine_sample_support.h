// Shared set-up of the translated-sample tests: zeroed guest memory, an open
// registry holding only the stand-ins a test installs for replaced routines,
// and a current register file with a stack and the small-data base.
//
// The stand-ins are registered as native code and the registry is never
// published, so every InvokeDirectCpu instance asks the registry anew and no
// per-address cache outlives a test.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "runtime/cpu/cpu_context.h"
#include "runtime/cpu/invoke_direct.h"
#include "runtime/cpu/memory.h"
#include "runtime/cpu/registry.h"
#include "runtime/cpu/registry_testing.h"
#include "tests/cpu/dispatch_test_support.h"
#include "tests/cpu/memory_test_support.h"

namespace samples {

// What a stand-in saw when it was called.
struct Call {
  uint32_t address;
  uint32_t r3, r4, r5, r6, r7, lr;
};

inline std::vector<Call> g_calls;
inline std::map<uint32_t, std::function<void(CpuContext*)>> g_behaviour;

template <uint32_t A>
void StandIn(CpuContext* ctx) {
  g_calls.push_back({A, ctx->gpr[3], ctx->gpr[4], ctx->gpr[5], ctx->gpr[6], ctx->gpr[7], ctx->lr});
  auto it = g_behaviour.find(A);
  if (it != g_behaviour.end()) it->second(ctx);
}

// Guest memory through the runtime's own view, independent of the window
// forms the translations use.
inline void Put32(uint32_t address, uint32_t value) {
  uint8_t* p = Memory::GetPointer(address, 4);
  p[0] = static_cast<uint8_t>(value >> 24);
  p[1] = static_cast<uint8_t>(value >> 16);
  p[2] = static_cast<uint8_t>(value >> 8);
  p[3] = static_cast<uint8_t>(value);
}
inline void Put16(uint32_t address, uint32_t value) {
  uint8_t* p = Memory::GetPointer(address, 2);
  p[0] = static_cast<uint8_t>(value >> 8);
  p[1] = static_cast<uint8_t>(value);
}
inline void Put8(uint32_t address, uint32_t value) { *Memory::GetPointer(address, 1) = static_cast<uint8_t>(value); }
inline uint32_t Get32(uint32_t address) {
  const uint8_t* p = Memory::GetPointer(address, 4);
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}
inline uint32_t Get16(uint32_t address) {
  const uint8_t* p = Memory::GetPointer(address, 2);
  return (uint32_t{p[0]} << 8) | p[1];
}
inline uint32_t Get8(uint32_t address) { return *Memory::GetPointer(address, 1); }

inline constexpr uint32_t kStack = 0x80F00000u;
inline constexpr uint32_t kSmallData = 0x80278280u;  // r13

// The replaced routines the samples call through InvokeDirectCpu.
template <uint32_t... A>
struct DirectTargets {
  // An instance keeps its answer for the rest of the process once it has
  // resolved against a published registry. With the registry empty and open,
  // a fresh lookup finds nothing, so any answer is a leftover of another
  // test in this process that published the registry.
  static bool AnyCached() { return ((ResolveDirectCpuTargetInfoCached<A>() != nullptr) || ...); }
};
using SampleDirectTargets =
    DirectTargets<0x80105BD4, 0x80105BFC, 0x80105F9C, 0x80104D50, 0x80104D18, 0x80104C50, 0x80104CE8, 0x801087F4,
                  0x80107EE8, 0x80108918, 0x800F8C20, 0x800FA56C, 0x800FAD60, 0x800F9A18,
                  0x800F9D14, 0x800F9E00, 0x800FA698, 0x8010549C, 0x801052D4, 0x8015FE10>;

class SampleTest : public memtest::GuestMemoryTest {
 protected:
  void SetUp() override {
    memtest::GuestMemoryTest::SetUp();
    ResetTranslatedFunctionRegistryForTesting();
    if (SampleDirectTargets::AnyCached()) {
      GTEST_SKIP() << "a direct-call instance was bound by another test in this process; run alone";
    }
    g_calls.clear();
    g_behaviour.clear();
    ctx = CpuContext{};
    ctx.gpr[1] = kStack;
    ctx.gpr[13] = kSmallData;
    ctx.lr = 0x80000100u;
    scope = std::make_unique<CpuContextScope>(&ctx);
  }
  void TearDown() override {
    scope.reset();
    g_behaviour.clear();
    ResetTranslatedFunctionRegistryForTesting();
    memtest::GuestMemoryTest::TearDown();
  }

  // Installs a stand-in for the replaced routine at A.
  template <uint32_t A>
  void Replace(std::function<void(CpuContext*)> behaviour = {}) {
    TranslatedFunctionRegistry::Register(
        dispatch_test::Info(A, "stand-in", TranslatedFunctionKind::kNative, &StandIn<A>));
    if (behaviour) g_behaviour[A] = std::move(behaviour);
  }

  // The calls made to A, in order.
  static std::vector<Call> CallsTo(uint32_t address) {
    std::vector<Call> found;
    for (const Call& call : g_calls) {
      if (call.address == address) found.push_back(call);
    }
    return found;
  }
  static std::vector<uint32_t> Order() {
    std::vector<uint32_t> order;
    for (const Call& call : g_calls) order.push_back(call.address);
    return order;
  }

  CpuContext ctx{};
  std::unique_ptr<CpuContextScope> scope;
};

}  // namespace samples
