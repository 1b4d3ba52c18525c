// Shared bits of the floating-point and paired-single tests.
#pragma once

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <memory>
#include <type_traits>

#include "runtime/cpu/cpu_context.h"

namespace ppc_test {

inline uint64_t Bits(double value) { return std::bit_cast<uint64_t>(value); }
inline double FromBits(uint64_t bits) { return std::bit_cast<double>(bits); }
inline uint32_t Bits32(float value) { return std::bit_cast<uint32_t>(value); }
inline float FromBits32(uint32_t bits) { return std::bit_cast<float>(bits); }

// The value unchanged, through an empty asm statement the optimiser cannot
// see into. Most float helpers are inline: with operands known at build time
// the compiler computes their results itself, ignoring the host floating-point
// mode the test set up (denormals-are-zero with NI), and the test then checks
// the compiler instead of the code that translated functions run. Every
// operand of a float helper under test passes through here.
template <typename T>
inline T RunTime(T value) {
  if constexpr (std::is_floating_point_v<T>) {
    asm volatile("" : "+x"(value));
  } else {
    asm volatile("" : "+r"(value));
  }
  return value;
}

// Thread-locals read by value: binding a reference to them (as the test
// macros do) trips the undefined-behaviour sanitizer's null check.
inline int HostNiActive() { return g_kvrzHostNiActive; }
inline double FlushThreshold() { return g_kvrzNiFlushThreshold; }

// Installs a fresh register file (with a non-null stack pointer) as the
// thread's current one; the scope puts back the host mode afterwards.
class GuestFpFixture : public ::testing::Test {
 protected:
  GuestFpFixture() : cpu_(std::make_unique<CpuContext>()) {
    cpu_->gpr[1] = 0x81700000u;
    scope_ = std::make_unique<CpuContextScope>(cpu_.get());
  }
  ~GuestFpFixture() override { scope_.reset(); }

  CpuContext& context() { return *cpu_; }

 private:
  std::unique_ptr<CpuContext> cpu_;
  std::unique_ptr<CpuContextScope> scope_;
};

}  // namespace ppc_test
