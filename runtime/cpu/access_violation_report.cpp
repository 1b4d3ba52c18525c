// The standard-error report of a guest-memory access violation that escaped
// the game. An address between regions usually means a stale or corrupted
// pointer; naming the region it came closest to helps tell which.
#include <cinttypes>
#include <cstdio>
#include <string>
#include <vector>

#include "runtime/cpu/cpu_context.h"
#include "runtime/cpu/cpu_state_dump.h"
#include "runtime/cpu/fatal.h"
#include "runtime/cpu/memory.h"

namespace {
constexpr uint32_t kInitialStackPointer = 0x81700000;

bool Holds(const Memory::RegionConfig& region, uint32_t address) {
  return address >= region.base && address - region.base < region.size;
}

// Bytes from the address to the region: below it, up to its base; above it,
// past its last byte counted inclusively.
uint64_t DistanceTo(const Memory::RegionConfig& region, uint32_t address) {
  if (address < region.base) return region.base - address;
  return static_cast<uint64_t>(address) + 1 - (region.base + region.size);
}

void WriteRegions(uint32_t address) {
  const std::vector<Memory::RegionConfig> regions = Memory::DescribeRegions();
  if (regions.empty()) {
    std::fputs("[runtime] Memory not initialized; no regions mapped.\n", stderr);
    return;
  }
  std::fputs("[runtime] Mapped regions:\n", stderr);
  bool held = false;
  for (const Memory::RegionConfig& region : regions) {
    const bool here = Holds(region, address);
    held = held || here;
    // The region lines carry no tag, so the list reads as one block.
    std::fprintf(stderr, "  - %s 0x%08" PRIX32 " .. 0x%08" PRIX64 " (%" PRIu64 " KiB%s)\n",
                 region.name.c_str(), region.base, region.base + region.size - 1, region.size / 1024,
                 here ? ", <-- access landed here" : "");
  }
  if (held) return;
  size_t nearest = 0;
  for (size_t i = 1; i < regions.size(); ++i) {
    // Strictly closer only: the first of equal distances wins.
    if (DistanceTo(regions[i], address) < DistanceTo(regions[nearest], address)) nearest = i;
  }
  std::fprintf(stderr, "[runtime] Nearest region: %s (%" PRIu64 " bytes away)\n", regions[nearest].name.c_str(),
               DistanceTo(regions[nearest], address));
}
}  // namespace

void DumpAccessViolationReport(const Memory::AccessViolation& violation, std::string_view entryLabel) {
  try {
    const std::string label = entryLabel.empty() ? std::string("(unknown)") : std::string(entryLabel);
    std::fputs("[runtime] ===== Memory Access Violation =====\n", stderr);
    std::fprintf(stderr, "[runtime] Reason : %s\n", violation.reason.c_str());
    std::fprintf(stderr, "[runtime] Address: 0x%08" PRIX32 " (+0x%" PRIX64 ")\n", violation.address,
                 violation.length);
    std::fprintf(stderr, "[runtime] Entry  : %s\n", label.c_str());
    std::fputs("[runtime] Mode   : strict (trap on unmapped)\n", stderr);
    std::fprintf(stderr, "[runtime] r1 seed: 0x%08" PRIX32 "\n", kInitialStackPointer);
    const CpuContext* ctx = g_currentCpuContext;
    if (ctx != nullptr) {
      std::fprintf(stderr, "[runtime] CurrentCpuContext: 0x%" PRIXPTR "  r1=0x%08" PRIX32 "\n",
                   reinterpret_cast<uintptr_t>(ctx), ctx->gpr[1]);
      std::fprintf(stderr, "[runtime] Last recorded PC : 0x%08" PRIX32 "\n", ctx->pc);
    } else {
      std::fputs("[runtime] CurrentCpuContext: (null)\n", stderr);
    }
    std::fflush(stderr);
    SystemBridge::DumpCpuState(ctx);
    std::fflush(stderr);
    WriteRegions(violation.address);
    std::fputs("[runtime] Verify that the installed game data and runtime build match.\n", stderr);
  } catch (...) {
  }
  std::fflush(stderr);
}
