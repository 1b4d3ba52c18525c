// The data-cache and locked-cache replacements on real guest memory: which
// ranges reach the GX bridge, what the locked-cache transfers copy, and how
// ranges outside guest memory are reported.
#include "runtime/os/cache_operations.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "runtime/cpu/cpu_context.h"
#include "tests/os/guest_os_test_support.h"

namespace {
using namespace guest_os_test;
using Notices = std::vector<std::pair<uint32_t, uint32_t>>;

// Checks the cache replacements by their two visible effects: the bytes in guest memory and the
// ranges announced through the hooks, which UpwardCalls records. Each test builds a small register
// file, calls the operation on it, then compares memory, the notices and the stderr text. The
// range operations widen their range to whole 32-byte lines and announce it without touching data,
// while the locked-cache calls and the zero fill change memory and announce what they wrote.
// Notices pile up across calls, so tests clear them between cases.
class CacheOperations : public GuestOsTest {
 protected:
  UpwardCalls calls_;

  // The other registers are zero, so an operation sees just the three arguments given.
  static CpuContext Args(uint32_t r3, uint32_t r4, uint32_t r5 = 0) {
    CpuContext ctx{};
    ctx.gpr[3] = r3;
    ctx.gpr[4] = r4;
    ctx.gpr[5] = r5;
    return ctx;
  }
  // The step of 7 is odd, so the pattern repeats only after 256 bytes and a copy that is off by a
  // few bytes does not match.
  static void Fill(uint32_t address, uint32_t size, uint8_t seed) {
    uint8_t* bytes = Memory::GetPointer(address, size);
    for (uint32_t n = 0; n < size; ++n) bytes[n] = static_cast<uint8_t>(seed + n * 7);
  }
  static bool Same(uint32_t a, uint32_t b, uint32_t size) {
    return std::memcmp(Memory::GetPointer(a, size), Memory::GetPointer(b, size), size) == 0;
  }
};

TEST_F(CacheOperations, RangesAnnounceTheirCacheLineCover) {
  struct Case {
    const char* name;
    uint32_t start;
    uint32_t length;
    Notices notices;
    std::string log;
  };
  // The byte at 0x8000001F with length 2 ends at 0x80000021, so the cover runs from 0x80000000 to
  // 0x80000040, or 64 bytes. A cover whose end does not fit in 32 bits is dropped silently,
  // whereas one that fits but is unmapped is logged with its rounded start and length.
  const Case cases[] = {
      {"one byte at the end of a line", 0x8000001F, 1, {{0x80000000, 32}}, ""},
      {"two bytes across a line end", 0x8000001F, 2, {{0x80000000, 64}}, ""},
      {"whole lines", 0x80001000, 0x40, {{0x80001000, 0x40}}, ""},
      {"length 0", 0x80001000, 0, {}, ""},
      {"ends above 0xFFFFFFE0", 0xFFFFFFC0, 0x21, {}, ""},
      {"wraps past 4 GiB", 0x80000000, 0x90000000, {}, ""},
      {"outside guest memory", 0x70000010, 0x20, {},
       "[os] DCFlushRange_801a162c: range 0x70000000 len=0x40 outside guest memory; skipping\n"},
  };
  for (const Case& c : cases) {
    UpwardCalls::Notices().clear();
    CpuContext ctx = Args(c.start, c.length);
    testing::internal::CaptureStderr();
    DCFlushRange(&ctx);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.log) << c.name;
    EXPECT_EQ(UpwardCalls::Notices(), c.notices) << c.name;
  }
}

TEST_F(CacheOperations, EveryRangeOperationOnlyAnnounces) {
  struct Case {
    const char* name;
    void (*operation)(CpuContext*);
  };
  // The func_ entries must report under the name of the operation they forward to, so those names
  // occur twice.
  const Case cases[] = {
      {"DCInvalidateRange_801a1600", &DCInvalidateRange},   {"DCFlushRange_801a162c", &func_80104C80},
      {"DCStoreRange_801a165c", &DCStoreRange},             {"DCFlushRangeNoSync_801a168c", &DCFlushRangeNoSync},
      {"DCStoreRangeNoSync_801a16b8", &DCStoreRangeNoSync}, {"DCInvalidateRange_801a1600", &func_80104C50},
      {"DCStoreRange_801a165c", &func_80104CB4},            {"DCFlushRangeNoSync_801a168c", &func_80104CE8},
  };
  Fill(0x80002000, 0x40, 1);
  const std::vector<uint8_t> before(Memory::GetPointer(0x80002000, 0x40), Memory::GetPointer(0x80002000, 0x40) + 0x40);
  for (const Case& c : cases) {
    UpwardCalls::Notices().clear();
    // 0x80002010 plus 0x10 ends exactly on a line boundary, so one line is announced and not two.
    CpuContext inside = Args(0x80002010, 0x10);
    c.operation(&inside);
    EXPECT_EQ(UpwardCalls::Notices(), (Notices{{0x80002000, 0x20}})) << c.name;
    CpuContext outside = Args(kUnmapped, 1);
    testing::internal::CaptureStderr();
    c.operation(&outside);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "[os] " + std::string(c.name) + ": range 0x70000000 len=0x20 outside guest memory; skipping\n");
  }
  // Guest memory is coherent here, so even the invalidate calls must leave the bytes alone.
  EXPECT_EQ(std::vector<uint8_t>(Memory::GetPointer(0x80002000, 0x40), Memory::GetPointer(0x80002000, 0x40) + 0x40),
            before);
}

TEST_F(CacheOperations, WithNothingAboveTheTransfersStillCopy) {
  // With an empty hook table there is no one to announce to, and the operations have to cope with
  // that.
  runtime_hooks::ScopedHooks<OsHooks> none(g_osHooks, OsHooks{});
  CpuContext ctx = Args(0x80000000, 0x20);
  DCFlushRange(&ctx);
  Fill(0x80000000, 0x20, 4);
  ctx = Args(0x80001000, 0x80000000, 1);
  LCLoadBlocks_HLE(&ctx);
  EXPECT_TRUE(Same(0x80001000, 0x80000000, 0x20));
}

TEST_F(CacheOperations, LockedCacheBlockCounts) {
  struct Case {
    const char* name;
    uint32_t blocks;
    uint32_t bytes;
  };
  // A block is 32 bytes and the count works modulo 128, with 0 standing for 128: 129 blocks leave
  // 1, which is 32 bytes.
  const Case cases[] = {
      {"0 blocks is all 128", 0, 4096}, {"128 blocks", 128, 4096}, {"129 blocks is 1", 129, 32}, {"5 blocks", 5, 160}};
  constexpr uint32_t kLockedCache = 0xE0000000;
  constexpr uint32_t kRam = 0x80400000;
  for (const Case& c : cases) {
    // Fresh memory for each row: a 4096-byte copy from an earlier row would otherwise spoil the
    // check for one byte too many.
    Memory::Init(Memory::Config::WiiDefaults());
    UpwardCalls::Notices().clear();
    Fill(kRam, 8192, 3);
    CpuContext load = Args(kLockedCache, kRam, c.blocks);
    LCLoadBlocks_HLE(&load);
    EXPECT_TRUE(Same(kLockedCache, kRam, c.bytes)) << c.name;
    EXPECT_EQ(Memory::Read8(kLockedCache + c.bytes), 0) << c.name << ": one byte too many";
    EXPECT_EQ(UpwardCalls::Notices(), (Notices{{kLockedCache, c.bytes}})) << c.name;

    UpwardCalls::Notices().clear();
    CpuContext store = Args(kRam + 0x1000, kLockedCache, c.blocks);
    // The bytes at kRam + 0x1000 already equal those just loaded, as the fill repeats every 256
    // bytes. A new seed makes the store visible.
    Fill(kLockedCache, c.bytes, 9);
    LCStoreBlocks_HLE(&store);
    EXPECT_TRUE(Same(kRam + 0x1000, kLockedCache, c.bytes)) << c.name;
    EXPECT_EQ(UpwardCalls::Notices(), (Notices{{kRam + 0x1000, c.bytes}})) << c.name;
  }
}

TEST_F(CacheOperations, LockedCacheDataCountsTransfersAndReportsFaults) {
  Fill(0x80400000, 0x2000, 5);
  CpuContext ctx = Args(0xE0000000, 0x80400000, 4097);
  LCStoreData_HLE(&ctx);
  // The result is the number of 4096-byte transfers, rounded up: 4097 bytes take 2. The copy
  // itself keeps the exact length.
  EXPECT_EQ(ctx.gpr[3], 2u);
  EXPECT_TRUE(Same(0xE0000000, 0x80400000, 4097));
  EXPECT_EQ(UpwardCalls::Notices(), (Notices{{0xE0000000, 4097}}));

  UpwardCalls::Notices().clear();
  ctx = Args(0xE0000000, 0x80400000, 0);
  LCStoreData_HLE(&ctx);
  EXPECT_EQ(ctx.gpr[3], 0u);
  EXPECT_TRUE(UpwardCalls::Notices().empty()) << "nothing moved, nothing to tell";

  ctx = Args(kUnmapped, 0x80400000, 0x40);
  testing::internal::CaptureStderr();
  LCStoreData_HLE(&ctx);
  const std::string log = testing::internal::GetCapturedStderr();
  // The transfer count is still returned when the copy fails, so a caller cannot tell the failure
  // from r3.
  EXPECT_EQ(ctx.gpr[3], 1u);
  EXPECT_TRUE(UpwardCalls::Notices().empty());
  EXPECT_NE(log.find("[os] LCStoreData: memory access failed @0x70000000 len=0x40 (no mapped region)\n"),
            std::string::npos)
      << log;

  // The copies are finished when the calls return, so nothing is left in the queue and the wait
  // comes straight back.
  LCQueueLength_HLE(&ctx);
  EXPECT_EQ(ctx.gpr[3], 0u);
  LCQueueWait_HLE(&ctx);
}

TEST_F(CacheOperations, CopyGuestRangeAllowsOverlap) {
  for (uint32_t n = 0; n < 64; ++n) Memory::Write8(0x80500000 + n, static_cast<uint8_t>(n));
  // The target starts 8 bytes into the source, so a plain forward byte copy would repeat the first
  // 8 bytes.
  EXPECT_TRUE(CopyGuestRange(0x80500008, 0x80500000, 32, "test"));
  for (uint32_t n = 0; n < 32; ++n) EXPECT_EQ(Memory::Read8(0x80500008 + n), n) << n;
  EXPECT_TRUE(CopyGuestRange(kUnmapped, kUnmapped, 0, "test")) << "nothing to copy";
  testing::internal::CaptureStderr();
  // The source starts inside MEM1 but ends at 0x81800010, past its end at 0x81800000; one unmapped
  // byte is enough to refuse the whole copy.
  EXPECT_FALSE(CopyGuestRange(0x80500000, 0x817FFFF0, 0x20, "test"));
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("[os] test: memory access failed @0x817ffff0 len=0x20 (no mapped region)\n"), std::string::npos)
      << log;
}

TEST_F(CacheOperations, ZeroRangeClearsTheLineCover) {
  Fill(0x80600000, 0x100, 1);
  CpuContext ctx = Args(0x80600021, 0x20);
  DCZeroRange_HLE(&ctx);
  for (uint32_t n = 0; n < 0x100; ++n) {
    // The range 0x21 to 0x41 widens to 0x20 to 0x60. The fill has a single zero byte of its own,
    // at 0x49, which lies inside that cover, so testing for zero is exact.
    const bool zeroed = n >= 0x20 && n < 0x60;
    EXPECT_EQ(Memory::Read8(0x80600000 + n) == 0, zeroed) << n;
  }
  EXPECT_EQ(UpwardCalls::Notices(), (Notices{{0x80600020, 0x40}}));
}

// A length near 4 GiB must fail as too long; a 32-bit sum would wrap to a
// short fill at the start address.
TEST_F(CacheOperations, ZeroRangeOfAHugeLengthZeroesNothing) {
  Fill(0x80600000, 0x100, 1);
  // The end, 0x18060001E, rounds up to 0x180600020, which makes the length 0x100000020. Cut to 32
  // bits that would be 0x20, a fill that succeeds.
  CpuContext ctx = Args(0x8060001F, 0xFFFFFFFF);
  testing::internal::CaptureStderr();
  DCZeroRange_HLE(&ctx);
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("[os] DCZeroRange: memory access failed @0x80600000 len=0x100000020 (no mapped region)\n"),
            std::string::npos)
      << log;
  // Stops at 0x40 because the fill pattern itself holds a zero at 0x49.
  for (uint32_t n = 0; n < 0x40; ++n) EXPECT_NE(Memory::Read8(0x80600000 + n), 0) << n;
  EXPECT_TRUE(UpwardCalls::Notices().empty());
}

TEST_F(CacheOperations, MaintenanceStubsDoNothing) {
  CpuContext ctx = Args(0x80000000, 0x20);
  const CpuContext before = ctx;
  // The registers describe a valid range, so a stub that did act on it would show up in the
  // notices.
  for (auto stub : {&Cache_Maintenance_Stub, &func_80104c3c, &func_80104d18, &func_80104d50, &func_80104d60,
                    &func_80104d74, &func_80104f94}) {
    stub(&ctx);
  }
  EXPECT_EQ(std::memcmp(&ctx, &before, sizeof ctx), 0);
  EXPECT_TRUE(UpwardCalls::Notices().empty());
}

}  // namespace
