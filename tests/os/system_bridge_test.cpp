// Start-up of the guest machine on real guest memory: the low-memory seed
// table, mod reservations, other region sizes, and the whole Initialize.
#include "runtime/os/system_bridge.h"

#include <gtest/gtest.h>

#include <string>

#include "runtime/cpu/cpu_context.h"
#include "runtime/cpu/recomp_mod.h"
#include "runtime/cpu/recomp_mod_testing.h"
#include "runtime/os/runtime_product_testing.h"
#include "tests/os/os_test_support.h"

namespace {
using os_test::WriteBytes;

// A guest address and the 32-bit value expected there after seeding.
struct Word {
  uint32_t address;
  uint32_t value;
};

// The low-memory words of a default start, in table order.
constexpr Word kDefaultSeeds[] = {
    {0x80000000, 0x5A395851},  // "Z9XQ"
    {0x80000004, 0x334A0000},  // "3J"
    {0x80003180, 0x5A395851}, {0x80003194, 0x5A395851}, {0x80003188, 0x0035161F}, {0x800000F8, 0x09A7EC80},
    {0x800000FC, 0x1CF7C580}, {0x80003140, 0x0035161F}, {0x80003144, 0x00030110}, {0x80000028, 0x01800000},
    {0x80000030, 0x8029F160}, {0x80000034, 0x81700000}, {0x800000F0, 0x01800000}, {0x80003100, 0x01800000},
    {0x80003104, 0x01800000}, {0x80003108, 0x81800000}, {0x8000310C, 0x8029F160}, {0x80003110, 0x81700000},
    {0x80003118, 0x08000000}, {0x8000311C, 0x08000000}, {0x80003120, 0x97FE0000}, {0x80003124, 0x90000800},
    {0x80003128, 0x97DC0000}, {0x80003130, 0x97FC0000}, {0x80003134, 0x97FE0000}, {0x80003138, 0x00000002},
    {0x80003148, 0x97FE0000}, {0x8000314C, 0x98000000},
};
// Stays 0 on a default start; a product of kind 1 gets a 1 here, which makes one seeded word more.
constexpr uint32_t kRuntimeMarker = 0x800017D8;

class Seeding : public os_test::GuestBootTest {
 protected:
  void SetUp() override {
    GuestBootTest::SetUp();
    // Reservations and the two FST globals belong to the process, not to guest memory, so values
    // from an earlier test would otherwise show up in this one.
    RecompMod::ClearMemoryReservationsForTesting();
    g_dvdFstReservedBase = 0;
    g_dvdFstReservedSize = 0;
  }
  void TearDown() override {
    // Undoes what a test body may have set, so that later tests start with no product override and
    // no reservations.
    SetActiveRuntimeProductForTesting(nullptr);
    RecompMod::ClearMemoryReservationsForTesting();
    GuestBootTest::TearDown();
  }

  // Runs the seeding alone, without loading an executable, and returns what it logged. GoogleTest
  // allows one stderr capture at a time, so call it with none open.
  static std::string Seed(const Memory::Config& config) {
    testing::internal::CaptureStderr();
    SystemBridge::SeedLowMemDefaults(config);
    return testing::internal::GetCapturedStderr();
  }
};

TEST_F(Seeding, DefaultRegionsWriteTwentyEightWords) {
  const std::string log = Seed(Memory::Config::WiiDefaults());
  for (const Word& word : kDefaultSeeds) {
    EXPECT_EQ(Memory::Read32(word.address), word.value) << std::hex << word.address;
  }
  EXPECT_EQ(Memory::Read32(kRuntimeMarker), 0u);
  EXPECT_EQ(log,
            "[runtime] Seeded 28 low-memory default(s)\n"
            "[runtime] MEM2 defaults active -> size=128 MB, arena 0x90000800 - 0x97DC0000\n");
  // The reserved block starts where the MEM2 arena ends: 0x97DC0000 + 0x200000 = 0x97FC0000, the
  // value seeded at 0x80003130.
  EXPECT_EQ(g_dvdFstReservedBase, 0x97DC0000u);
  EXPECT_EQ(g_dvdFstReservedSize, 0x200000u);
  // Nothing else in the first 16 KiB of MEM1 changed.
  uint32_t nonZero = 0;
  // Looks at 4096 words. No default seed has the value 0, so the count equals the table's size
  // exactly when no stray word was written.
  for (uint32_t address = 0x80000000; address < 0x80004000; address += 4) nonZero += Memory::Read32(address) != 0;
  EXPECT_EQ(nonZero, std::size(kDefaultSeeds));
}

TEST_F(Seeding, ProductKindOneAddsTheRuntimeMarker) {
  // Static because its address is handed over, and TearDown, which takes it back, runs after the
  // body's locals are gone.
  static constexpr RuntimeProduct kSibling{1, "sibling"};
  SetActiveRuntimeProductForTesting(&kSibling);
  const std::string log = Seed(Memory::Config::WiiDefaults());
  EXPECT_EQ(Memory::Read32(kRuntimeMarker), 1u);
  // A search with rfind from position 0 is a prefix test; the MEM2 line that follows is left
  // unchecked.
  EXPECT_EQ(log.rfind("[runtime] Seeded 29 low-memory default(s)\n", 0), 0u) << log;
}

// An entry that is not forced gives way to a non-zero word already in memory and is not counted:
// 28 - 2 = 26. The forced entry replaces the old word and still counts.
TEST_F(Seeding, OnlyForcedEntriesOverwriteAWord) {
  Memory::Write32(0x80000000, 0x47414D45);  // a disc ID already in place
  Memory::Write32(0x800000F8, 0x12345678);  // a bus clock already in place
  Memory::Write32(0x80003110, 0x12345678);  // a forced entry
  const std::string log = Seed(Memory::Config::WiiDefaults());
  EXPECT_EQ(Memory::Read32(0x80000000), 0x47414D45u);
  EXPECT_EQ(Memory::Read32(0x800000F8), 0x12345678u);
  EXPECT_EQ(Memory::Read32(0x80003110), 0x81700000u);
  EXPECT_EQ(log.rfind("[runtime] Seeded 26 low-memory default(s)\n", 0), 0u) << log;
}

// The default arena runs from 0x8029F160 to 0x81700000. Of the ranges registered here just "x"
// lies within it, so the top drops to 0x81600000, the start of that range.
TEST_F(Seeding, AReservationInTheMem1ArenaLowersItsTop) {
  RecompMod::RegisterMemoryReservation(0x80000000, 0x80100000, "below the arena");
  RecompMod::RegisterMemoryReservation(0x81650000, 0x81900000, "past MEM1");
  RecompMod::RegisterMemoryReservation(0x81700000, 0x81780000, "at the top");
  RecompMod::RegisterMemoryReservation(0x81600000, 0x81700000, "x");
  RecompMod::RegisterMemoryReservation(0x81600000, 0x81700000, "x");  // a repeat is one reservation
  RecompMod::RegisterMemoryReservation(0x81000000, 0x81000000, "empty");
  // Six calls leave four entries, since the repeat and the empty range add none.
  ASSERT_EQ(RecompMod::MemoryReservations().size(), 4u);

  const std::string log = Seed(Memory::Config::WiiDefaults());
  EXPECT_EQ(Memory::Read32(0x80000034), 0x81600000u);
  EXPECT_EQ(Memory::Read32(0x80003110), 0x81600000u);
  // The prefix must begin with the line for "x" and go straight on to the seed count. That shows
  // that the range past MEM1 and the one at the top did not move the arena, which the final value
  // alone would not reveal.
  EXPECT_EQ(log.rfind("[mod] Reserved MEM1 range 0x81600000-0x81700000 for x; MEM1 arena hi now 0x81600000\n"
                      "[runtime] Seeded 28 low-memory default(s)\n",
                      0),
            0u)
      << log;
}

TEST_F(Seeding, OtherRegionSizes) {
  Memory::Config smallMem2 = Memory::Config::WiiDefaults();
  for (Memory::RegionConfig& region : smallMem2.regions) {
    // 64 MB instead of 128 MB.
    if (region.name == "MEM2") region.size = 0x04000000;
  }
  std::string log = Seed(smallMem2);
  // The arena top keeps its distance of 0x240000 from the end of MEM2: 0x94000000 - 0x240000 =
  // 0x93DC0000.
  EXPECT_EQ(Memory::Read32(0x80003128), 0x93DC0000u);
  EXPECT_EQ(Memory::Read32(0x8000314C), 0x94000000u);
  EXPECT_EQ(g_dvdFstReservedBase, 0x93DC0000u);
  EXPECT_NE(log.find("[runtime] MEM2 defaults active -> size=64 MB, arena 0x90000800 - 0x93DC0000\n"),
            std::string::npos);

  // Without MEM2 (a region named "MEM2_PHYS" does not count) its block, the
  // reservation and the MEM2 line are gone.
  Memory::Init(Memory::Config::WiiDefaults());
  // Cleared by hand because the first seeding set them and Memory::Init works on guest memory;
  // otherwise the zero checks below would see old values.
  g_dvdFstReservedBase = 0;
  g_dvdFstReservedSize = 0;
  Memory::Config noMem2 = Memory::Config::WiiDefaults();
  std::erase_if(noMem2.regions, [](const Memory::RegionConfig& region) { return region.name == "MEM2"; });
  log = Seed(noMem2);
  // Ten table entries, from 0x80003118 to 0x8000314C without 0x80003140 and 0x80003144, describe
  // MEM2: 28 - 10 = 18.
  EXPECT_EQ(log, "[runtime] Seeded 18 low-memory default(s)\n");
  EXPECT_EQ(Memory::Read32(0x80003118), 0u);
  EXPECT_EQ(g_dvdFstReservedBase, 0u);
  EXPECT_EQ(g_dvdFstReservedSize, 0u);
}

// A plain test without the fixture, as the lookup reads the configuration and no guest memory.
TEST(FindRegionConfig, MatchesTheWholeNameExactly) {
  const Memory::Config config = Memory::Config::WiiDefaults();
  const std::optional<Memory::RegionConfig> mem1 = SystemBridge::FindRegionConfig(config, "MEM1");
  ASSERT_TRUE(mem1);
  EXPECT_EQ(mem1->base, 0x80000000u);
  EXPECT_EQ(mem1->size, 0x01800000u);
  EXPECT_EQ(SystemBridge::FindRegionConfig(config, "MEM2_PHYS")->base, 0x10000000u);
  // Near misses: a prefix, another letter case and a trailing space must not match.
  for (const char* name : {"MEM", "mem1", "MEM1 ", ""})
    EXPECT_FALSE(SystemBridge::FindRegionConfig(config, name)) << name;
}

// Same set-up and tear-down as Seeding, under its own suite name.
class Initialize : public Seeding {};

TEST_F(Initialize, SeedsLoadsAndSetsTheSmallDataBases) {
  WriteBytes(MainDol(), test_dol::Build());
  // A reference to the one persistent context, so the register changes made by Initialize are
  // visible through it.
  CpuContext& persistent = *GetPersistentCpuContext();
  // Zero counts as not set, so r2 receives its default, while the non-zero r13 is left as it is.
  persistent.gpr[2] = 0;
  persistent.gpr[13] = 0x80001234;  // already set: kept
  testing::internal::CaptureStderr();
  SystemBridge::Initialize();
  const std::string log = testing::internal::GetCapturedStderr();

  EXPECT_EQ(log,
            "[runtime] Seeded 28 low-memory default(s)\n"
            "[runtime] MEM2 defaults active -> size=128 MB, arena 0x90000800 - 0x97DC0000\n"
            "[runtime] Initializing data sections from embedded DOL/REL data\n"
            "[runtime] [disc] loaded game code and data from " +
                MainDol().string() + "\n");
  // The executable lands after the seeding: its text overwrites seeded words.
  EXPECT_EQ(Memory::Read32(test_dol::kText.address),
            (uint32_t{test_dol::TextByte(0)} << 24) | (uint32_t{test_dol::TextByte(1)} << 16) |
                (uint32_t{test_dol::TextByte(2)} << 8) | test_dol::TextByte(3));
  // This seeded word lies outside the loaded sections and survives the load.
  EXPECT_EQ(Memory::Read32(0x80000000), 0x5A395851u);
  EXPECT_EQ(persistent.gpr[2], 0x80279780u);
  EXPECT_EQ(persistent.gpr[13], 0x80001234u);
  // With r13 back at zero the same set-up fills it in, so it was the non-zero value that protected
  // it before.
  persistent.gpr[13] = 0;
  InitializePersistentCpuContext();
  EXPECT_EQ(persistent.gpr[13], 0x80278280u);
}

TEST_F(Initialize, AMissingExecutableEndsStartUp) {
  // EXPECT_EXIT runs the call in a child process, so the exit with code 1 does not end the test
  // program. The expected text is a regular expression, hence the escaped brackets. No executable
  // is written in this test, and the message must come after the line that announces the loading.
  EXPECT_EXIT(SystemBridge::Initialize(), testing::ExitedWithCode(1),
              "Initializing data sections from embedded DOL/REL data\n\\[runtime\\] \\[disc\\] No game disc is set "
              "up");
}
}  // namespace
