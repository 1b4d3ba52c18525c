/*
 * Checks the guest memory accessors against the raw window bytes, the page tables, the register
 * file and the gather pipe. The fixture zeroes guest memory and installs a recording sink before
 * each of its tests, so a store ends up either in memory, in a register or as a pipe entry that
 * the test can inspect. Refused accesses throw, and Violation hands the exception back for its
 * fields to be compared. The last two tests run in child processes, because one ends in an abort
 * and the other needs a setting that is read once per process.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <cmath>
#include <limits>
#include <functional>
#include <string>

#include "memory_test_support.h"
#include "runtime/cpu/fatal.h"
#include "runtime/cpu/recomp_mod.h"
#include "tests/support/death_test_folder.h"

namespace {

using memtest::GuestMemoryTest;
using memtest::Window;
using memtest::WindowRead32BigEndian;

// Runs f, expecting Memory::AccessViolation; returns it.
template <typename F>
Memory::AccessViolation Violation(F&& f) {
  try {
    f();
  } catch (const Memory::AccessViolation& violation) {
    // Returned by value, since the exception object does not outlive the handler.
    return violation;
  }
  // FAIL would not compile in a function that returns a value. This records the failure and goes
  // on, and the placeholder below then fails the caller's comparisons too.
  ADD_FAILURE() << "no AccessViolation";
  return Memory::AccessViolation(0, 0, "none");
}

TEST_F(GuestMemoryTest, AccessorsAreBigEndianAtEveryWidth) {
  Memory::Write64(0x80000010, 0x0102030405060708ull);
  // The window shows bytes in guest order without going through an accessor, so a byte-order
  // mistake made alike in reads and writes would still be noticed.
  EXPECT_EQ(*Window(0x80000010), 0x01);
  EXPECT_EQ(*Window(0x80000017), 0x08);
  EXPECT_EQ(Memory::Read8(0x80000011), 0x02);
  EXPECT_EQ(Memory::Read16(0x80000012), 0x0304);
  EXPECT_EQ(Memory::Read32(0x80000014), 0x05060708u);
  EXPECT_EQ(Memory::Read64(0x80000010), 0x0102030405060708ull);
  Memory::Write16(0xC0000011, 0xAABB);  // uncached mirror
  Memory::Write8(0x00000017, 0xCC);      // physical mirror
  // The two mirror stores replaced bytes 1 and 2 with AA BB and byte 7 with CC; the other five
  // keep their first values.
  EXPECT_EQ(Memory::Read64(0x80000010), 0x01AABB04050607CCull);
  // Unaligned and across a 1 MiB page inside one region.
  Memory::Write32(0x800FFFFE, 0x11223344);
  EXPECT_EQ(Memory::Read32(0x800FFFFE), 0x11223344u);
  // The store put 11 22 at the end of page 0x800 and 33 44 at the start of page 0x801, so the
  // second page begins with 0x3344.
  EXPECT_EQ(MemoryInline::ReadResolvedFallback<uint16_t>(0x80100000), 0x3344);
  MemoryInline::WriteResolvedFallbackFloat64(0x80000020, 1.5);
  EXPECT_EQ(MemoryInline::ReadResolvedFallbackFloat64(0x80000020), 1.5);
  EXPECT_EQ(Memory::Read64(0x80000020), std::bit_cast<uint64_t>(1.5));
}

TEST_F(GuestMemoryTest, SingleStoreConversionFollowsTheArchitecture) {
  struct Case {
    double value;
    uint32_t bits;
  };
  // Exponent fields 874 to 896 are shifted into a denormal single: 2^-127 is 2^22 units of 2^-149,
  // hence 0x00400000. Below 874 the top two bits and the thirty bits from bit 29 up are joined
  // unchanged, so 2^-150 gives 0x34800000 and not zero.
  const Case cases[] = {
      {1.0, 0x3F800000},
      {-2.5, 0xC0200000},
      {0x1p-127, 0x00400000},   // exponent field 896: a denormal single
      {-0x1p-149, 0x80000001},  // exponent field 874: the smallest denormal
      {0x1p-150, static_cast<uint32_t>(((std::bit_cast<uint64_t>(0x1p-150) >> 62) << 30) |
                                       ((std::bit_cast<uint64_t>(0x1p-150) >> 29) & 0x3FFFFFFF))},  // 873: plain bits
      {1.0 + 0x1p-30, 0x3F800000},  // truncated, not rounded
      {std::numeric_limits<double>::infinity(), 0x7F800000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    Memory::WriteFloat32(0x80000040, c.value);
    EXPECT_EQ(Memory::Read32(0x80000040), c.bits);
    // The slow path must give the same bits. It writes to a different word, so a value left by the
    // first store cannot hide a mistake.
    MemoryInline::WriteFloat32Slow(0x80000044, c.value);
    EXPECT_EQ(Memory::Read32(0x80000044), c.bits);
    EXPECT_EQ(std::bit_cast<uint32_t>(Memory::ReadFloat32(0x80000040)), c.bits);
  }
}

TEST_F(GuestMemoryTest, ContainsAndGetPointerAtRegionBoundaries) {
  struct Case {
    uint32_t address;
    uint64_t length;
    bool inside;
  };
  // A range must lie wholly inside one region, even where the next region follows directly. MEM1
  // is 0x1800000 bytes from 0x80000000, so eight bytes at 0x817FFFF8 end exactly at its limit and
  // sixteen do not fit. The length is 64 bits wide, which lets address plus length pass 4 GiB
  // without wrapping.
  const Case cases[] = {
      {0x80000000, 4, true},
      {0x817FFFF8, 8, true},           // last bytes of MEM1 (page table, bounds checked)
      {0x817FFFF8, 16, false},         // runs into the overlay, another region
      {0x80000000, 0x1800000, true},   // all of MEM1 through the region search
      {0x80000000, 0x1800001, false},
      {0x81800000, 0x1800000, true},   // the overlay
      {0xE0100FFF, 1, true},           // last byte of the locked cache
      {0xE0101000, 1, false},
      {0x7FFFFFFF, 2, false},
      {0xFFFFFFFF, 1, false},
      {0x98000000, 4, false},          // past MEM2
      {0x97FFFFFC, 4, true},           // end of MEM2
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.address << " +" << c.length);
    EXPECT_EQ(Memory::Contains(c.address, c.length), c.inside);
    if (c.inside) {
      EXPECT_EQ(Memory::GetPointer(c.address, c.length), GuestFlat::HostPointer(c.address));
    } else {
      testing::internal::CaptureStderr();
      // Contains answers false for these ranges while GetPointer throws. The exception must carry
      // the requested range unchanged, and the same reason must appear in the log.
      const Memory::AccessViolation v = Violation([&] { Memory::GetPointer(c.address, c.length); });
      const std::string dump = testing::internal::GetCapturedStderr();
      EXPECT_EQ(v.address, c.address);
      EXPECT_EQ(v.length, c.length);
      EXPECT_EQ(v.reason, "no mapped region");
      EXPECT_NE(dump.find("reason=no mapped region"), std::string::npos);
      EXPECT_NE(dump.find("[memory] host stack at first invalid guest access:"), std::string::npos);
    }
  }
  // Cached, uncached and physical addresses of one MEM1 byte resolve to a single host pointer.
  EXPECT_EQ(Memory::GetPointer(0x80000000, 4), Memory::GetPointer(0xC0000000, 4));
  EXPECT_EQ(Memory::GetPointer(0x00000000, 4), Memory::GetPointer(0x80000000));
}

TEST_F(GuestMemoryTest, FastTablesCoverWholePagesOnly) {
  using namespace MemoryInline;
  // The tables are indexed by address >> 20, so 0x80000000 is entry 0x800. A bias of zero means
  // that the page has no fast entry.
  EXPECT_NE(g_fullReadablePageBias[0x800], 0u);
  EXPECT_NE(g_fullReadablePageBias[0x816], 0u);
  // The last MiB of MEM1: the overlay's alias does not follow it in host memory.
  EXPECT_EQ(g_fullPageBias[0x817], 0u);
  EXPECT_NE(g_pageTable[0x817].host, nullptr);
  // The page is complete, so its missing fast entry does not come from a short valid length,
  // unlike the locked cache's second page.
  EXPECT_EQ(g_pageTable[0x817].validBytes, 0x100000u);
  // The region is 0x101000 bytes: page 0xE00 takes the first 0x100000 and 0x1000 remain for this
  // one.
  EXPECT_EQ(g_pageTable[0xE01].validBytes, 0x1000u);  // the locked cache's partial second page
  // Register pages have no host pointer here, so their accesses cannot be served as plain memory.
  EXPECT_EQ(g_pageTable[0xCC0].host, nullptr);
  // Page 0x817 still takes stores, through the page table.
  Memory::Write32(0x817FFFFC, 0xA1B2C3D4);
  EXPECT_EQ(Memory::Read32(0x817FFFFC), 0xA1B2C3D4u);
  // Read through the physical mirror, which shows that the store reached MEM1 itself.
  EXPECT_EQ(WindowRead32BigEndian(0x017FFFFC), 0xA1B2C3D4u);
}

TEST_F(GuestMemoryTest, ViolationsReachTheCallerWithAddressLengthAndReason) {
  // Captured only to keep the expected diagnostics out of the test output; the text is not
  // examined.
  testing::internal::CaptureStderr();
  const Memory::AccessViolation read = Violation([] { (void)Memory::Read32(0x40000000); });
  // Eight bytes from 0xFFFFFFFC run past 4 GiB. The reported length stays 8 and is not clipped to
  // the four bytes below the limit.
  const Memory::AccessViolation write = Violation([] { Memory::Write64(0xFFFFFFFC, 1); });
  // The range ends exactly where MEM1 starts, so none of its bytes is mapped.
  const Memory::AccessViolation wide = Violation([] { (void)MemoryInline::ReadFloat64Slow(0x7FFFFFF8); });
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(read.address, 0x40000000u);
  EXPECT_EQ(read.length, 4u);
  EXPECT_EQ(read.reason, "no mapped region");
  EXPECT_STREQ(read.what(), "Memory access violation at 0x40000000 (+0x4) :: no mapped region");
  EXPECT_EQ(write.address, 0xFFFFFFFCu);
  EXPECT_EQ(write.length, 8u);
  EXPECT_EQ(wide.length, 8u);
  const Memory::AccessViolation blocked = Violation([] { Memory::Write32(0xCC100000, 1); });
  EXPECT_STREQ(blocked.what(), "Memory access violation at 0xCC100000 (+0x4) :: MMIO write blocked (non-GPU)");
}

TEST_F(GuestMemoryTest, RegisterFileIsSharedByBothMirrorsAndNotesFirstUse) {
  testing::internal::CaptureStderr();
  const uint32_t first = Memory::Read32(0xCC00302C);
  const uint32_t again = Memory::Read32(0xCC00302C);
  const uint32_t mirror = Memory::Read32(0xCD00302C);
  std::string log = testing::internal::GetCapturedStderr();
  EXPECT_EQ(first, 0x246500B1u);
  EXPECT_EQ(again, 0x246500B1u);
  EXPECT_EQ(mirror, 0x246500B1u);
  // Three reads leave one line: first use is noted per register and not per mirror address.
  EXPECT_EQ(log, "[mmio] first read 0xCC00302C = 0x246500B1 (active=0x00000000)\n");

  testing::internal::CaptureStderr();
  {
    // The scope supplies the active address printed in the log. It ends before the read below,
    // whose line therefore shows zero.
    RecompMod::ExecutionAddressScope active(0x80123450);
    Memory::Write32(0xCC003000, 0xCAFEF00D);
  }
  EXPECT_EQ(Memory::Read32(0xCD003000), 0xCAFEF00Du);
  log = testing::internal::GetCapturedStderr();
  // Reads and writes are noted separately, so the first read still gets its line after the
  // register was written.
  EXPECT_EQ(log,
            "[mmio] first write 0xCC003000 = 0xCAFEF00D (active=0x80123450)\n"
            "[mmio] first read 0xCD003000 = 0xCAFEF00D (active=0x00000000)\n");
  EXPECT_EQ(WindowRead32BigEndian(0xCC003000), 0u);  // the window page is a separate store

  // A write to the pipe's copy at 0xCD008000 is an ordinary register.
  testing::internal::CaptureStderr();
  Memory::Write32(0xCD008000, 0x12345678);
  EXPECT_EQ(Memory::Read32(0xCC008000), 0x12345678u);
  // The last byte of the page wraps to index 0 of the file.
  Memory::Write8(0xCC000000, 0xEE);
  Memory::Write8(0xCC00FFFF, 0xDD);
  // The high byte comes from the last index, 0xDD, and the low byte from index 0, 0xEE.
  EXPECT_EQ(Memory::Read16(0xCC00FFFF), 0xDDEE);
  testing::internal::GetCapturedStderr();
  // Only the 0xCC008000 copy feeds the pipe, so the store through 0xCD008000 must leave no entry.
  EXPECT_TRUE(pipe.Entries().empty());
}

TEST_F(GuestMemoryTest, GatherPipeRouting) {
  // Offsets 0x00, 0x04 and 0xFC all reach the same pipe. The address picks the destination only,
  // and entries keep the order of the stores.
  Memory::Write8(0xCC008000, 0x61);
  Memory::Write16(0xCC008004, 0x1234);
  Memory::Write32(0xCC0080FC, 0xAABBCCDD);
  // Split into two 4-byte entries with the high word first.
  MemoryInline::Write64Slow(0xCC008000, 0x0102030405060708ull);
  MemoryInline::WriteFloat32Slow(0xCC008000, 1.0);
  // A double store reaches the pipe as one 4-byte single, so -2.0 is recorded as 0xC0000000.
  MemoryInline::WriteFloat64Slow(0xCC008000, -2.0);
  Memory::WriteFloat32(0xCC008000, 0.5);
  const std::vector<GxPipe::RecordingSink::Entry> expected = {
      {0x61, 1},       {0x1234, 2},     {0xAABBCCDD, 4}, {0x01020304, 4}, {0x05060708, 4},
      {0x3F800000, 4}, {0xC0000000, 4}, {0x3F000000, 4}};
  const auto entries = pipe.Entries();
  // Must stop the test on a mismatch, because the loop indexes both lists by the expected size.
  ASSERT_EQ(entries.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(entries[i].value, expected[i].value) << i;
    EXPECT_EQ(entries[i].size, expected[i].size) << i;
  }
  // One byte, two bytes and six words: 1 + 2 + 6 * 4 = 27.
  EXPECT_EQ(pipe.Bytes().size(), 27u);
}

TEST_F(GuestMemoryTest, BlockedRegisterAccessTexts) {
  struct Case {
    const char* name;
    std::function<void()> access;
    uint32_t address;
    uint64_t length;
    std::string reason;
  };
  // Read refusals carry this tail and write refusals do not. The active address is zero because no
  // ExecutionAddressScope is open.
  const std::string tail = "; add HLE for this device instead of answering zero (active=0x0)";
  // Float accesses are refused even on the emulated page at 0xCC000000, where integer accesses
  // reach the register file. Outside the two emulated pages integer accesses are refused as well:
  // 0xCC010000 is the first byte past that page.
  const std::vector<Case> cases = {
      {"pipe float read", [] { (void)MemoryInline::ReadFloat32Slow(0xCC008000); }, 0xCC008000, 4,
       "GPU FIFO read blocked (the gather pipe is write-only)" + tail},
      {"emulated page float read", [] { (void)Memory::ReadFloat32(0xCC003000); }, 0xCC003000, 4,
       "MMIO read blocked (non-GPU)" + tail},
      {"register window read", [] { (void)Memory::Read16(0xCDFFFFF0); }, 0xCDFFFFF0, 2,
       "MMIO read blocked (non-GPU)" + tail},
      {"pipe 64-bit float read", [] { (void)MemoryInline::ReadResolvedFallbackFloat64(0xCC008010); }, 0xCC008010, 8,
       "GPU FIFO read blocked (the gather pipe is write-only)" + tail},
      {"register window write", [] { Memory::Write8(0xCC010000, 1); }, 0xCC010000, 1, "MMIO write blocked (non-GPU)"},
      {"float store to a register", [] { Memory::WriteFloat32(0xCC003000, 1.0); }, 0xCC003000, 4,
       "MMIO write blocked (non-GPU)"},
      {"double store to a register", [] { MemoryInline::WriteResolvedFallbackFloat64(0xCD000000, 1.0); }, 0xCD000000,
       8, "MMIO write blocked (non-GPU)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Memory::AccessViolation v = Violation(c.access);
    EXPECT_EQ(v.address, c.address);
    EXPECT_EQ(v.length, c.length);
    EXPECT_EQ(v.reason, c.reason);
  }
  // The pipe itself reads as the register file's bytes (zero) through the integer path.
  testing::internal::CaptureStderr();
  EXPECT_EQ(Memory::Read32(0xCC008020), 0u);
  testing::internal::GetCapturedStderr();
}

TEST_F(GuestMemoryTest, TryAccessorsTurnViolationsIntoFalse) {
  // A recognisable value, to show that a failed read leaves the output untouched.
  uint32_t out = 0x5555;
  testing::internal::CaptureStderr();
  EXPECT_FALSE(Memory::TryRead32(0x40000000, out));
  EXPECT_FALSE(Memory::TryWrite32(0x40000000, 1));
  const std::string dump = testing::internal::GetCapturedStderr();
  EXPECT_EQ(out, 0x5555u);
  EXPECT_NE(dump.find("[memory] AccessViolation ctx=(null) addr=0x40000000 len=4 reason=no mapped region"),
            std::string::npos);
  EXPECT_TRUE(Memory::TryWrite32(0x80000000, 7));
  EXPECT_TRUE(Memory::TryRead32(0x80000000, out));
  EXPECT_EQ(out, 7u);
}

TEST_F(GuestMemoryTest, LogMemoryErrorLine) {
  testing::internal::CaptureStderr();
  Memory::LogMemoryError("os", "OSReport", Memory::AccessViolation(0xDEAD0, 4, "no mapped region"));
  // The address is printed in lower case without padding, and the length is left out.
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "[os] OSReport: memory error at 0xdead0 (no mapped region)\n");
}

TEST_F(GuestMemoryTest, DescribeRegionsListsTheDefaultTable) {
  const auto regions = Memory::DescribeRegions();
  // Must stop the test on a mismatch, since the lines below index up to entry 7.
  ASSERT_EQ(regions.size(), 8u);
  EXPECT_EQ(regions[0].name, "MEM1_PHYS");
  EXPECT_EQ(regions[6].name, "MEM1_VERRAK_OVERLAY");
  EXPECT_EQ(regions[7].base, 0xE0000000u);
  EXPECT_EQ(regions[7].size, 0x101000u);
}

// A guarded code page: fast stores avoid it, the slow store reports the write
// and aborts, which the fatal contract turns into a "sigabrt" crash report;
// the 1 MiB page gets a sparse table.
TEST(GuestMemoryGuardDeathTest, GuardedCodePageStopsStores) {
  // The child starts the test program afresh, so it does not inherit the mapping or tables that
  // earlier tests set up in this process.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Parent and child must agree on this folder: the child writes the crash report and the parent
  // looks for it after the exit.
  const std::filesystem::path dir = test_support::DeathTestFolder("ferrowick_mem_guard");
  std::filesystem::create_directories(dir);
  // The range 0x80003000 to 0x80004000 is the 4 KiB page with index 3 in its MiB, so sparse entry
  // 3 is zero while entries 2 and 4 keep the full bias. The last store covers 0x80002FFE to
  // 0x80003001 and so touches the guarded page with its final two bytes. Exit code 1 comes from
  // the fatal path, 2 from a table mismatch and 3 from a store that returned.
  EXPECT_EXIT(
      {
        memtest::NoPopups();
        SetRunLogDirectory(dir);
        InstallFatalHandlers();
        Memory::Init(Memory::Config::WiiDefaults());
        RecompMod::RegisterExecutableRange(0x80003000, 0x80004000, "code");
        const uint64_t* sparse = MemoryInline::g_sparseWritablePageTables[0x800];
        const uint64_t full = MemoryInline::g_fullPageBias[0x800];
        if (sparse == nullptr || sparse[3] != 0 || sparse[2] != full || sparse[4] != full ||
            MemoryInline::g_fullWritablePageBias[0x800] != 0 || MemoryInline::g_fullReadablePageBias[0x800] != full) {
          std::fprintf(stderr, "tables wrong\n");
          std::_Exit(2);
        }
        // A 1 MiB page wholly inside a range gets neither a writable bias nor a sparse table.
        RecompMod::RegisterExecutableRange(0x80500000, 0x80600000, "whole page");
        if (MemoryInline::g_sparseWritablePageTables[0x805] != nullptr ||
            MemoryInline::g_fullWritablePageBias[0x805] != 0) {
          // The range covers page 0x805 from end to end, which leaves no 4 KiB page for a sparse
          // table to keep writable.
          std::fprintf(stderr, "whole-page tables wrong\n");
          std::_Exit(2);
        }
        Memory::Write32(0x80002FF8, 1);  // beside the range: fine
        // Straddles into the guarded page: the slow path, which ends the process.
        Memory::Write32(0x80002FFE, 0x01020304);
        std::_Exit(3);
      },
      testing::ExitedWithCode(1), "FATAL unsupported executable write\n  address: 0x80002FFE");
  EXPECT_TRUE(std::filesystem::exists(dir / "crash_sigabrt.txt"));
  std::filesystem::remove_all(dir);
}

// Strict mode is read once per process: a fresh child for it.
TEST(GuestMemoryStrictDeathTest, StrictModeBlocksRegistersButNotThePipe) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The variable has to be set before Init, ahead of the first use of memory. Each refusal is
  // caught and printed, so one child can show both blocked accesses and then the pipe store that
  // still arrives as a single entry.
  EXPECT_EXIT(
      {
        setenv("GLOAM_MMIO_STRICT", "1", 1);
        Memory::Init(Memory::Config::WiiDefaults());
        GxPipe::RecordingSink sink;
        GxPipe::SetSink(&sink);
        try {
          (void)Memory::Read32(0xCC00302C);
        } catch (const Memory::AccessViolation& violation) {
          std::fprintf(stderr, "read: %s\n", violation.reason.c_str());
        }
        try {
          // Without strict mode this would be an ordinary register store, as 0xCD000000 mirrors
          // the emulated page.
          Memory::Write16(0xCD000004, 1);
        } catch (const Memory::AccessViolation& violation) {
          std::fprintf(stderr, "write: %s\n", violation.reason.c_str());
        }
        Memory::Write32(0xCC008000, 0x61000001);
        const auto entries = sink.Entries();
        std::fprintf(stderr, "pipe: %zu 0x%X\n", entries.size(), entries.empty() ? 0u : entries[0].value);
        std::fflush(stderr);
        std::_Exit(0);
      },
      testing::ExitedWithCode(0),
      "read: MMIO read blocked \\(non-GPU\\); add HLE for this device instead of answering zero \\(active=0x0\\)\n"
      "write: MMIO write blocked \\(non-GPU\\)\n"
      "pipe: 1 0x61000001\n");
}

}  // namespace
