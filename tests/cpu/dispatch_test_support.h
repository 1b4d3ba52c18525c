// Helpers shared by the registry, dispatch and direct-call tests.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <utility>
#include <vector>

#include "runtime/cpu/registry.h"
#include "runtime/cpu/registry_testing.h"

namespace dispatch_test {

// Each test starts and ends with an empty, open registry and empty memos.
class RegistryScenario : public ::testing::Test {
 protected:
  void SetUp() override { ResetTranslatedFunctionRegistryForTesting(); }
  void TearDown() override { ResetTranslatedFunctionRegistryForTesting(); }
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
