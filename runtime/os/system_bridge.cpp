/*
 * Prepares the guest machine by mapping memory, seeding low-memory words, loading the data
 * sections and setting up the persistent CPU context, in that order. The seeding looks up the MEM1
 * and MEM2 sizes in the region map, derives the arena limits from them, collects everything in a
 * table and applies it entry by entry. Forced entries overwrite; the others fill in words that are
 * still zero. Building the table also publishes the file-system table's reservation through two
 * globals.
 */
#include "runtime/os/system_bridge.h"

#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include "runtime/cpu/cpu_context.h"
#include "runtime/cpu/recomp_mod.h"
#include "runtime/os/data_sections.h"
#include "runtime/os/runtime_product.h"

uint32_t g_dvdFstReservedBase = 0;
uint32_t g_dvdFstReservedSize = 0;

namespace SystemBridge {
namespace {
// Four characters as the guest stores them, the first at the lowest address.
constexpr uint32_t FourCharacters(const char (&text)[5]) {
  // Each character goes through uint8_t first, so one above 0x7F is not sign-extended into the
  // bytes before it. "Z9XQ" gives 0x5A395851.
  return (uint32_t{static_cast<uint8_t>(text[0])} << 24) | (uint32_t{static_cast<uint8_t>(text[1])} << 16) |
         (uint32_t{static_cast<uint8_t>(text[2])} << 8) | uint32_t{static_cast<uint8_t>(text[3])};
}

// The seeded disc is "Z9XQ3J", not the supported disc's ID: the drive and the
// memory-card layers keep and stamp this game code, so saves carry it.
constexpr uint32_t kGameCode = FourCharacters("Z9XQ");
// The two written zeros and the literal's own terminator make up the five characters
// FourCharacters takes; the result is 0x334A0000.
constexpr uint32_t kMakerCode = FourCharacters("3J\0\0");
constexpr uint32_t kIosVersion = 0x0035161F;
constexpr uint32_t kIosDate = 0x00030110;
constexpr uint32_t kBusClock = 162000000;
constexpr uint32_t kCoreClock = 486000000;

constexpr uint32_t kMem1Base = 0x80000000;
constexpr uint32_t kMem2Base = 0x90000000;
constexpr uint32_t kMem1ArenaLow = 0x8029F160;
constexpr uint32_t kMem1ArenaHigh = 0x81700000;
// Reservations above this end are not MEM1 ranges the arena can give up.
constexpr uint32_t kMem1ReservationLimit = 0x81800000;
constexpr uint32_t kMem2ArenaLow = 0x90000800;
// The top of MEM2 belongs to IOS and the IPC buffer; the arena ends below both
// and below the file-system table's reservation.
constexpr uint32_t kMem2IosSize = 0x20000;
constexpr uint32_t kMem2IpcTop = 0x40000;
// Like the two values above, a distance down from the end of MEM2 and not an address. The 0x200000
// bytes reserved from here end at distance 0x40000, exactly where the IPC buffer begins, so these
// values must change together.
constexpr uint32_t kMem2ArenaTop = 0x240000;
constexpr uint32_t kFstReservationSize = 0x200000;
constexpr uint32_t kRuntimeMarker = 0x800017D8;

std::string UpperHex(uint32_t value) {
  char text[9];
  std::snprintf(text, sizeof(text), "%X", value);
  return text;
}

uint32_t RegionSize(const Memory::Config& config, std::string_view name) {
  // An absent region counts as size 0, which BuildSeedTable takes as the sign to leave out that
  // region's words.
  const std::optional<Memory::RegionConfig> region = FindRegionConfig(config, name);
  // Guest sizes are 32-bit words; a region is never 4 GiB.
  return region ? static_cast<uint32_t>(region->size) : 0;
}

// Lowers the MEM1 arena's top below the ranges mods keep for themselves.
uint32_t Mem1ArenaHighBelowReservations() {
  uint32_t high = kMem1ArenaHigh;
  for (const RecompMod::MemoryReservation& reservation : RecompMod::MemoryReservations()) {
    // An accepted range may reach past the arena's usual top, as long as it starts below the
    // current one. Reservations at 0x81600000 and then 0x81500000 lower the top twice; in the
    // opposite order the second is skipped, as it already lies above the top.
    if (reservation.begin < kMem1ArenaLow || reservation.begin >= high || reservation.end > kMem1ReservationLimit) {
      continue;
    }
    std::cerr << "[mod] Reserved MEM1 range 0x" + UpperHex(reservation.begin) + "-0x" + UpperHex(reservation.end) +
                     " for " + reservation.name + "; MEM1 arena hi now 0x" + UpperHex(reservation.begin) + "\n"
              << std::flush;
    high = reservation.begin;
  }
  return high;
}

std::vector<SeedEntry> BuildSeedTable(uint32_t mem1Size, uint32_t mem2Size) {
  std::vector<SeedEntry> seeds = {
      {0x80000000, kGameCode, "Disc game code", false},
      {0x80000004, kMakerCode, "Disc maker/id", false},
      {0x80003180, kGameCode, "OS app game code", false},
      {0x80003194, kGameCode, "OS app gamename", false},
      {0x80003188, kIosVersion, "Title's required IOS (IOS53)", false},
  };
  if (RuntimeProduct::Active().kind == 1) seeds.push_back({kRuntimeMarker, 1, "Rustwheel recomp runtime marker", true});
  // Called once, so each accepted reservation is logged once and both arena-high words below get
  // the same value.
  const uint32_t mem1ArenaHigh = Mem1ArenaHighBelowReservations();
  seeds.insert(seeds.end(), {
                                {0x800000F8, kBusClock, "__OSBusClock", false},
                                {0x800000FC, kCoreClock, "__OSClock", false},
                                {0x80003140, kIosVersion, "IOS36 version", false},
                                {0x80003144, kIosDate, "IOS36 date", false},
                            });
  if (mem1Size != 0) {
    seeds.insert(seeds.end(), {
                                  {0x80000028, mem1Size, "Legacy MEM1 size", true},
                                  {0x80000030, kMem1ArenaLow, "Legacy MEM1 arena lo", true},
                                  {0x80000034, mem1ArenaHigh, "Legacy MEM1 arena hi", true},
                                  {0x800000F0, mem1Size, "Legacy simulated MEM1 size", true},
                                  {0x80003100, mem1Size, "Physical MEM1 size", true},
                                  {0x80003104, mem1Size, "Simulated MEM1 size", true},
                                  {0x80003108, kMem1Base + mem1Size, "MEM1 end", true},
                                  {0x8000310C, kMem1ArenaLow, "MEM1 arena lo", true},
                                  {0x80003110, mem1ArenaHigh, "MEM1 arena hi", true},
                              });
  }
  if (mem2Size != 0) {
    const uint32_t mem2End = kMem2Base + mem2Size;
    g_dvdFstReservedSize = kFstReservationSize;
    // With 128 MB of MEM2 the end is 0x98000000: the file-system table gets 0x97DC0000 to
    // 0x97FC0000, the IPC buffer follows up to 0x97FE0000 and IOS takes the rest. The arena's top
    // word below is the same 0x97DC0000, which keeps the arena off the reservation.
    g_dvdFstReservedBase = mem2End - kMem2ArenaTop;
    seeds.insert(seeds.end(), {
                                  {0x80003118, mem2Size, "Physical MEM2 size", true},
                                  {0x8000311C, mem2Size, "Simulated MEM2 size", true},
                                  {0x80003120, mem2End - kMem2IosSize, "MEM2 end", true},
                                  {0x80003124, kMem2ArenaLow, "MEM2 arena lo", true},
                                  {0x80003128, mem2End - kMem2ArenaTop, "MEM2 arena hi", true},
                                  {0x80003130, mem2End - kMem2IpcTop, "IPC Buffer lo", true},
                                  {0x80003134, mem2End - kMem2IosSize, "IPC Buffer hi", true},
                                  {0x80003138, 2, "Hollywood revision", true},
                                  {0x80003148, mem2End - kMem2IosSize, "IOS reserved lo", true},
                                  {0x8000314C, mem2End, "IOS reserved hi", true},
                              });
  }
  return seeds;
}
}  // namespace

std::optional<Memory::RegionConfig> FindRegionConfig(const Memory::Config& config, std::string_view name) {
  for (const Memory::RegionConfig& region : config.regions) {
    if (region.name == name) return region;
  }
  return std::nullopt;
}

void SeedLowMemDefaults(const Memory::Config& config) {
  const uint32_t mem1Size = RegionSize(config, "MEM1");
  const uint32_t mem2Size = RegionSize(config, "MEM2");
  uint32_t written = 0;
  for (const SeedEntry& seed : BuildSeedTable(mem1Size, mem2Size)) {
    // A zero value is not written even when forced, and an address outside the mapped regions is
    // passed over without a fault.
    if (seed.value == 0 || !Memory::Contains(seed.address, 4)) continue;
    if (!seed.force && Memory::Read32(seed.address) != 0) continue;
    Memory::Write32(seed.address, seed.value);
    ++written;
  }
  if (written == 0) return;
  std::cerr << "[runtime] Seeded " << written << " low-memory default(s)\n" << std::flush;
  if (mem2Size == 0) return;
  char line[128];
  // Read back from guest memory and not from the table, so the line shows what the game will find;
  // the shift turns bytes into megabytes, 0x08000000 into 128.
  std::snprintf(line, sizeof(line), "[runtime] MEM2 defaults active -> size=%u MB, arena 0x%X - 0x%X\n",
                Memory::Read32(0x8000311C) >> 20, Memory::Read32(0x80003124), Memory::Read32(0x80003128));
  std::cerr << line << std::flush;
}

void Initialize() {
  const Memory::Config config = Memory::Config::WiiDefaults();
  // Mapping comes first: the seeding tests and writes guest addresses, and would skip those not
  // mapped yet.
  Memory::Init(config);
  SeedLowMemDefaults(config);
  std::cerr << "[runtime] Initializing data sections from embedded DOL/REL data\n" << std::flush;
  InitializeDataSections();
  InitializePersistentCpuContext();
}
}  // namespace SystemBridge
