// Helpers shared by the registry, dispatch and direct-call tests.
#pragma once

#include <gtest/gtest.h>
#include <xmmintrin.h>

#include <algorithm>
#include <array>
#include <stdexcept>
#include <cstdint>
#include <utility>
#include <vector>

#include "runtime/cpu/recomp_mod.h"
#include "runtime/cpu/registry.h"
#include "runtime/cpu/registry_testing.h"

namespace dispatch_test {

// What a test callee saw while it ran.
struct Observed {
  CpuContext* ctx = nullptr;
  CpuContext* current = nullptr;
  uint32_t executionAddress = 0;
  uint8_t niActive = 0;
  uint32_t mxcsrNiBits = 0;
  const char* who = nullptr;
  int calls = 0;
};
inline Observed g_observed;

inline void Observe(CpuContext* ctx, const char* who = nullptr) {
  g_observed.ctx = ctx;
  g_observed.current = g_currentCpuContext;
  g_observed.executionAddress = RecompMod::g_currentTranslatedExecutionAddress;
  g_observed.niActive = g_kvrzHostNiActive;
  g_observed.mxcsrNiBits = _mm_getcsr() & kMxcsrNiBits;
  g_observed.who = who;
  ++g_observed.calls;
}

// Register values before a call (caller) and as a clobbering callee leaves them.
constexpr uint64_t CallerFpr(int n) { return 0x4000000000000000ull + static_cast<uint64_t>(n); }
constexpr uint64_t CalleeFpr(int n) { return 0xBAD0000000000000ull + static_cast<uint64_t>(n); }
constexpr uint32_t CallerGpr(int n) { return 0x1000u + static_cast<uint32_t>(n); }
constexpr uint32_t CalleeGpr(int n) { return 0xDEAD0000u + static_cast<uint32_t>(n); }

inline void FillCaller(CpuContext& ctx) {
  for (int n = 0; n < 32; ++n) ctx.gpr[n] = CallerGpr(n);
  for (int n = 0; n < 32; ++n) ctx.fpr[n] = CallerFpr(n);
  ctx.cr = 0x11111111;
}

// Overwrites every register a guard might protect, and some it must not.
inline void Clobber(CpuContext& ctx) {
  for (int n = 0; n < 32; ++n) ctx.gpr[n] = CalleeGpr(n);
  for (int n = 0; n < 32; ++n) ctx.fpr[n] = CalleeFpr(n);
  ctx.cr = 0x22222222;
}

// After a clobbering call: r14..r31 restored when gprs, f14..f31 where the mask says.
inline void ExpectGuarded(const CpuContext& ctx, bool gprs, uint32_t mask) {
  for (int n = 0; n < 32; ++n) {
    EXPECT_EQ(ctx.gpr[n], (gprs && n >= 14) ? CallerGpr(n) : CalleeGpr(n)) << "r" << n;
    EXPECT_EQ(ctx.fpr[n], (n >= 14 && ((mask >> n) & 1u)) ? CallerFpr(n) : CalleeFpr(n)) << "f" << n;
  }
  EXPECT_EQ(ctx.cr, 0x22222222u);
}

// Records what it saw, then overwrites every register a guard might protect,
// some it must not, and the execution address, as a misbehaving callee could.
inline void ClobberingCallee(CpuContext* ctx) {
  Observe(ctx, "clobber");
  Clobber(*ctx);
  RecompMod::g_currentTranslatedExecutionAddress = 0xFFFFFFFF;
}

inline void ThrowingCallee(CpuContext* ctx) {
  ClobberingCallee(ctx);
  throw std::runtime_error("callee failed");
}

// Each test starts and ends with an empty, open registry and empty memos.
class RegistryScenario : public ::testing::Test {
 protected:
  void SetUp() override { ResetTranslatedFunctionRegistryForTesting(); }
  void TearDown() override { ResetTranslatedFunctionRegistryForTesting(); }
};

// A registry scenario whose calls happen inside an enclosing dispatch of kOuterAddress.
class CallScenario : public RegistryScenario {
 protected:
  static constexpr uint32_t kOuterAddress = 0x80000100;
  void SetUp() override {
    RegistryScenario::SetUp();
    g_observed = {};
    RecompMod::g_currentTranslatedExecutionAddress = kOuterAddress;
  }
  void TearDown() override {
    RecompMod::g_currentTranslatedExecutionAddress = 0;
    RegistryScenario::TearDown();
  }
};

inline TranslatedFunctionInfo Info(uint32_t address, const char* name, TranslatedFunctionKind kind,
                                   CpuEntryFn entry = nullptr, uint32_t fprMask = 0, uint32_t priority = 0,
                                   uint64_t tieBreak = 0, uint8_t rawEligible = 1) {
  TranslatedFunctionInfo info{};
  info.guestAddress = address;
  info.name = name;
  info.tieBreak = tieBreak;
  info.priority = priority;
  info.fprMask = fprMask;
  info.hostFunction = reinterpret_cast<const void*>(entry);
  info.cpuEntry = entry;
  info.rawDispatchEligible = rawEligible;
  info.kind = static_cast<uint8_t>(kind);
  return info;
}

// A generated raw-dispatch table with a correct page index over the given
// (ascending) entries; tests corrupt it afterwards where they need to.
class DispatchTableBuilder {
 public:
  explicit DispatchTableBuilder(std::vector<RawDispatchRecord> records, const char* profile = "base")
      : entries(std::move(records)) {
    segments.fill(StaticIndirectDispatchSegment{nullptr, 0, 0});
    pages.resize(256);
    for (uint32_t segment = 0; segment < 256; ++segment) {
      uint32_t firstPage = 0x1000;
      uint32_t lastPage = 0;
      for (const RawDispatchRecord& entry : entries) {
        if ((entry.guestAddress >> 24) != segment) continue;
        const uint32_t page = (entry.guestAddress >> 12) & 0xFFF;
        firstPage = std::min(firstPage, page);
        lastPage = std::max(lastPage, page);
      }
      if (firstPage > lastPage) continue;
      std::vector<StaticIndirectDispatchPage>& list = pages[segment];
      list.assign(lastPage - firstPage + 1, StaticIndirectDispatchPage{0, 0});
      for (uint32_t i = 0; i < entries.size(); ++i) {
        if ((entries[i].guestAddress >> 24) != segment) continue;
        StaticIndirectDispatchPage& page = list[((entries[i].guestAddress >> 12) & 0xFFF) - firstPage];
        if (page.entryCount == 0) page.firstEntry = i;
        ++page.entryCount;
      }
      segments[segment] = {list.data(), static_cast<uint16_t>(firstPage),
                           static_cast<uint16_t>(lastPage - firstPage + 1)};
    }
    table = {profile, segments.data(), entries.data(), entries.size()};
  }
  DispatchTableBuilder(const DispatchTableBuilder&) = delete;
  DispatchTableBuilder& operator=(const DispatchTableBuilder&) = delete;

  StaticIndirectDispatchPage& PageOf(uint32_t address) {
    const StaticIndirectDispatchSegment& segment = segments[address >> 24];
    return pages[address >> 24][((address >> 12) & 0xFFF) - segment.firstPage];
  }

  std::vector<RawDispatchRecord> entries;
  std::array<StaticIndirectDispatchSegment, 256> segments{};
  std::vector<std::vector<StaticIndirectDispatchPage>> pages;
  StaticIndirectDispatchTable table{};
};

}  // namespace dispatch_test
