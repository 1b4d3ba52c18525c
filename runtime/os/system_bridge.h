// Preparing the guest machine before the game's entry point runs: guest
// memory with the default region map, the low-memory words the console's boot
// loader and operating system would have left behind, the game's executable
// image and the small-data bases of the persistent register file.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "runtime/cpu/memory.h"

// The MEM2 range into which the disc layer publishes the runtime file-system
// table; set by the seeding (0x97DC0000 and 0x200000 with the default map),
// 0 while MEM2 is absent.
extern uint32_t g_dvdFstReservedBase;
extern uint32_t g_dvdFstReservedSize;

namespace SystemBridge {
// One low-memory word to seed.
struct SeedEntry {
  uint32_t address;
  uint32_t value;
  const char* description;
  // Written whatever the word holds; otherwise only over a zero word.
  bool force;
};

// Maps guest memory, seeds low memory, loads "main.dol" and sets r2 and r13 of
// the persistent context. Called once by the start-up, on the main thread.
// Catches nothing: failures of the memory set-up propagate, a missing or
// wrong "main.dol" ends the process (see InitializeDataSections).
void Initialize();

// Writes the seed table for the regions of `config` (already mapped) and
// reports the count on standard error.
void SeedLowMemDefaults(const Memory::Config& config);

// The first region named exactly `name`, or none.
std::optional<Memory::RegionConfig> FindRegionConfig(const Memory::Config& config, std::string_view name);
}  // namespace SystemBridge
