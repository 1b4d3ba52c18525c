/*
 * Feeds CheckBaseline canned CPUID and XCR0 values, so that missing features can be tested on a
 * machine that has them. FullCpu builds a processor that passes, a test clears bits in it, and
 * Check runs the baseline check and returns the list of missing names. The last two tests use the
 * real processor and the real exit path.
 */
#include "runtime/cpu/host_cpu_check.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

namespace {

// A processor described by the registers each leaf answers; leaves it does not
// list answer zero. Every leaf asked is recorded.
struct FakeCpu {
  std::map<uint32_t, std::array<uint32_t, 4>> leaves;
  // Bits 0 to 2 are the x87, SSE and AVX state; the case that sets 0x3 clears only the AVX bit.
  uint64_t xcr0 = 0x7;
  std::vector<uint32_t> asked;
  bool xgetbvCalled = false;
};
// The callbacks take no context argument, so Check points this at its processor for one call; they
// may run only then.
FakeCpu* g_fake = nullptr;

void FakeCpuid(uint32_t leaf, uint32_t, uint32_t regs[4]) {
  g_fake->asked.push_back(leaf);
  auto it = g_fake->leaves.find(leaf);
  for (int i = 0; i < 4; ++i) regs[i] = it == g_fake->leaves.end() ? 0 : it->second[i];
}
uint64_t FakeXgetbv(uint32_t) {
  g_fake->xgetbvCalled = true;
  return g_fake->xcr0;
}

constexpr uint32_t kLeaf1Ecx = (1u << 0) | (1u << 9) | (1u << 12) | (1u << 13) | (1u << 19) | (1u << 20) |
                               (1u << 22) | (1u << 23) | (1u << 27) | (1u << 28) | (1u << 29);
constexpr uint32_t kLeaf7Ebx = (1u << 3) | (1u << 5) | (1u << 8);
constexpr uint32_t kExtEcx = (1u << 0) | (1u << 5);

// Leaves 0 and 0x80000000 give the highest leaf of their range in EAX. Lowering either value hides
// the leaves above it, though their bits stay in the map.
FakeCpu FullCpu() {
  FakeCpu cpu;
  cpu.leaves[0] = {7, 0, 0, 0};
  cpu.leaves[1] = {0, 0, kLeaf1Ecx, 0};
  cpu.leaves[7] = {0, kLeaf7Ebx, 0, 0};
  cpu.leaves[0x80000000u] = {0x80000001u, 0, 0, 0};
  cpu.leaves[0x80000001u] = {0, 0, kExtEcx, 0};
  return cpu;
}

std::string Check(FakeCpu& cpu, bool* passed = nullptr) {
  g_fake = &cpu;
  host_cpu_check::TextBuffer missing;
  const bool ok = host_cpu_check::CheckBaseline({&FakeCpuid, &FakeXgetbv}, missing);
  if (passed) *passed = ok;
  g_fake = nullptr;
  EXPECT_EQ(ok, missing.length == 0);
  return missing.text;
}

TEST(HostCpuCheck, MissingFeaturesAreListedInTableOrder) {
  struct Case {
    const char* what;
    void (*change)(FakeCpu&);
    const char* expected;
  } cases[] = {
      {"all present", [](FakeCpu&) {}, ""},
      {"no AVX2, no BMI2", [](FakeCpu& c) { c.leaves[7][1] &= ~((1u << 5) | (1u << 8)); }, "AVX2, BMI2"},
      {"no SSE3 and no LZCNT",
       [](FakeCpu& c) {
         c.leaves[1][2] &= ~1u;
         c.leaves[0x80000001u][2] &= ~(1u << 5);
       },
       "SSE3, LZCNT"},
      {"basic leaf 7 beyond the highest", [](FakeCpu& c) { c.leaves[0][0] = 1; }, "BMI1, AVX2, BMI2"},
      {"OS has not enabled AVX state", [](FakeCpu& c) { c.xcr0 = 0x3; },
       "operating system support for AVX register state (XCR0 YMM bits)"},
  };
  for (const Case& c : cases) {
    FakeCpu cpu = FullCpu();
    c.change(cpu);
    EXPECT_EQ(Check(cpu), c.expected) << c.what;
  }
}

TEST(HostCpuCheck, WithoutOsxsaveXcr0IsNeverRead) {
  FakeCpu cpu = FullCpu();
  cpu.leaves[1][2] &= ~(1u << 27);
  // Zero would add the AVX state message if XCR0 were consulted, so the single name expected below
  // also checks the order.
  cpu.xcr0 = 0;
  EXPECT_EQ(Check(cpu), "OSXSAVE");
  EXPECT_FALSE(cpu.xgetbvCalled);
}

TEST(HostCpuCheck, ExtendedLeafBeyondTheHighestIsNeverQueried) {
  FakeCpu cpu = FullCpu();
  cpu.leaves[0x80000000u][0] = 0x80000000u;
  EXPECT_EQ(Check(cpu), "LAHF-SAHF, LZCNT");
  for (uint32_t leaf : cpu.asked) EXPECT_NE(leaf, 0x80000001u);
}

TEST(HostCpuCheck, TextBufferCutsSilently) {
  host_cpu_check::TextBuffer buffer;
  buffer.Clear();
  const std::string chunk(600, 'x');
  buffer.Append(chunk.c_str());
  // Only 423 of these 600 characters fit, as 600 + 423 = 1023; the text must stay terminated for
  // the comparison below.
  buffer.Append(chunk.c_str());
  EXPECT_EQ(buffer.length, 1023u);
  EXPECT_EQ(std::string(buffer.text), std::string(1023, 'x'));
}

// Needs a host that meets the baseline; nullptr stands for a pass.
TEST(HostCpuCheck, ThisMachinePasses) { EXPECT_EQ(KvrzHostCpuBaselineInit(), nullptr); }

TEST(HostCpuCheckDeathTest, ReportWritesTheMessageAndExitsWithOne) {
  // Runs in a child process, so clearing the display variables leaves the parent's environment
  // alone.
  EXPECT_EXIT(
      {
        unsetenv("DISPLAY");
        unsetenv("WAYLAND_DISPLAY");
        ReportUnsupportedCpu("AVX2, BMI2");
      },
      testing::ExitedWithCode(1),
      "\\[runtime\\] This build needs a processor that supports AVX2 and the rest of the x86-64-v3 "
      "instruction set.\n\nMissing on this machine: AVX2, BMI2\n\nx86-64-v3 covers Intel Core");
}

}  // namespace
