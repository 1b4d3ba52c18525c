// Shared set-up of the translated-code tests: guest memory mapped with the
// default regions and zeroed for every test, a recording pipe sink, an empty
// registry, and register files with recognisable contents.
#pragma once

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <cstring>
#include <cstdlib>

#include "runtime/cpu/cpu_context.h"
#include "runtime/cpu/gx_pipe.h"
#include "runtime/cpu/memory.h"
#include "runtime/cpu/registry.h"
#include "runtime/cpu/registry_testing.h"

namespace xlat_test {

// A stack pointer well inside MEM1.
constexpr uint32_t kStack = 0x80400000u;

inline uint32_t ReadWord(uint32_t address) { return Memory::Read32(address); }
inline uint64_t ReadDoubleWord(uint32_t address) { return Memory::Read64(address); }
inline void WriteWord(uint32_t address, uint32_t value) { Memory::Write32(address, value); }
inline void WriteDouble(uint32_t address, double value) { Memory::Write64(address, std::bit_cast<uint64_t>(value)); }

inline uint64_t Bits(double value) { return std::bit_cast<uint64_t>(value); }

// Every register different and recognisable.
inline CpuContext Filled() {
  CpuContext ctx{};
  for (uint32_t n = 0; n < 32; ++n) {
    ctx.gpr[n] = 0x01010000u * (n + 1) + n;
    ctx.fpr[n] = 0x3FF0000000000000ull + (uint64_t{n} << 32) + n;
  }
  ctx.cr = 0x12345678u;
  ctx.lr = 0x8000AAA0u;
  ctx.ctr = 0x8000CCC0u;
  ctx.xer = 0x00000005u;
  ctx.gpr[1] = kStack;
  return ctx;
}

inline bool SameRegisters(const CpuContext& a, const CpuContext& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

class TranslatedCodeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    Memory::Init(Memory::Config::WiiDefaults());
    GxPipe::SetSink(&pipe);
    ResetTranslatedFunctionRegistryForTesting();
  }
  void TearDown() override {
    ResetTranslatedFunctionRegistryForTesting();
    GxPipe::SetSink(nullptr);
  }

  GxPipe::RecordingSink pipe;
};

}  // namespace xlat_test
