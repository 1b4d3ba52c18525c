#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <random>
#include <string>
#include <thread>
#include <vector>
#include <atomic>

#include "memory_test_support.h"
#include "runtime/cpu/cpu_context.h"
#include "runtime/cpu/fatal.h"

namespace {

using memtest::GuestMemoryTest;
using memtest::Window;
using memtest::WindowRead32BigEndian;

TEST_F(GuestMemoryTest, MirrorsAndHostAliasShowOneByte) {
  struct Case {
    uint32_t writeAt;
    uint32_t mirrors[2];
  };
  const Case cases[] = {
      {0x80001234, {0xC0001234, 0x00001234}},   // MEM1 and its uncached and physical views
      {0x00ABCDEF, {0x80ABCDEF, 0xC0ABCDEF}},
      {0x917FFFFE, {0xD17FFFFE, 0x117FFFFE}},   // MEM2
  };
  uint8_t value = 0x40;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.writeAt);
    ++value;
    *Window(c.writeAt) = value;  // through the window, as translated code does
    for (uint32_t mirror : c.mirrors) EXPECT_EQ(*Window(mirror), value);
    EXPECT_EQ(*GuestFlat::HostPointer(c.writeAt), value);
    EXPECT_EQ(Memory::Read8(c.mirrors[0]), value);
    // And back: a store through the alias is visible in the window.
    *GuestFlat::HostPointer(c.mirrors[1]) = static_cast<uint8_t>(value + 0x80);
    EXPECT_EQ(*Window(c.writeAt), static_cast<uint8_t>(value + 0x80));
  }
  // The overlay has its own store: nothing of MEM1 shows through it.
  *Window(0x81800000) = 0x5A;
  EXPECT_EQ(*Window(0x80000000), 0x00);
  EXPECT_EQ(*Window(0x01800000 - 1), 0x00);
}

TEST_F(GuestMemoryTest, RepeatedInitZeroesGuestMemory) {
  Memory::Write32(0x80000100, 0xDEADBEEF);
  Memory::Write32(0xE0000000, 0x01020304);
  Memory::Init(Memory::Config::WiiDefaults());
  EXPECT_EQ(Memory::Read32(0x80000100), 0u);
  EXPECT_EQ(Memory::Read32(0xE0000000), 0u);
  EXPECT_EQ(WindowRead32BigEndian(0x00000100), 0u);
}

TEST_F(GuestMemoryTest, DifferentLayoutIsRefused) {
  Memory::Config other = Memory::Config::WiiDefaults();
  other.regions.pop_back();
  try {
    Memory::Init(other);
    FAIL() << "a second layout was accepted";
  } catch (const std::runtime_error& error) {
    EXPECT_STREQ(error.what(),
                 "The flat guest address space is mapped once per process; a second Memory::Init requested a "
                 "different region layout. Restart the process instead of remapping.");
  }
  Memory::Init(Memory::Config::WiiDefaults());  // the first layout still stands
  EXPECT_EQ(Memory::DescribeRegions().size(), 8u);
}

TEST_F(GuestMemoryTest, RegisterWindowPagesWithoutStrictMode) {
  // The two emulated register pages are ordinary memory in the window, seeded
  // with the processor revision; the window and the register file are apart.
  EXPECT_EQ(WindowRead32BigEndian(0xCC00302C), 0x246500B1u);
  *Window(0xCD000010) = 0x77;
  EXPECT_EQ(*Window(0xCD000010), 0x77);
  EXPECT_EQ(Memory::Read8(0xCD000010), 0x00);
}

TEST_F(GuestMemoryTest, UnmappedTouchCommitsZeroFilledBlockOnce) {
  const GuestFlat::FaultCounters before = GuestFlat::Counters();
  testing::internal::CaptureStderr();
  EXPECT_EQ(*Window(0x40012345), 0);  // read commits
  *Window(0x40012346) = 9;           // same block: no second fault
  EXPECT_EQ(*Window(0x40012346), 9);
  const std::string log = testing::internal::GetCapturedStderr();
  const GuestFlat::FaultCounters after = GuestFlat::Counters();
  EXPECT_EQ(after.unmapped - before.unmapped, 1u);
  EXPECT_EQ(after.unmappedRegions - before.unmappedRegions, 1u);
  EXPECT_NE(log.find("[memory] WARNING unmapped guest touch: no mapped region for 0x40012345 (read); committed "
                     "zero-filled block 0x40010000-0x40020000 active=0x0"),
            std::string::npos)
      << log;
  // The accessors know nothing of such blocks.
  EXPECT_FALSE(Memory::Contains(0x40012345, 1));
}

// Threads touching one fresh block at once: one commits, the others find it
// committed and go on; every thread sees the block's bytes.
TEST_F(GuestMemoryTest, ConcurrentTouchesOfOneBlockCommitItOnce) {
  const GuestFlat::FaultCounters before = GuestFlat::Counters();
  testing::internal::CaptureStderr();
  std::vector<std::thread> threads;
  std::atomic<int> ready{0};
  std::atomic<int> zeros{0};
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      ready.fetch_add(1);
      while (ready.load() < 8) {
      }
      if (*Window(0x70030000 + static_cast<uint32_t>(t) * 64) == 0) zeros.fetch_add(1);
    });
  }
  for (std::thread& thread : threads) thread.join();
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_EQ(zeros.load(), 8);
  EXPECT_EQ(GuestFlat::Counters().unmappedRegions - before.unmappedRegions, 1u);
  EXPECT_GE(GuestFlat::Counters().unmapped - before.unmapped, 1u);
  EXPECT_NE(log.find("committed zero-filled block 0x70030000-0x70040000"), std::string::npos) << log;
}

// Seventeen on-demand commits in a fresh process: the first sixteen carry a
// register dump, the sixteenth the notice, the seventeenth one line only.
TEST(GuestMemoryDeathTest, UnmappedCommitLogCap) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        Memory::Init(Memory::Config::WiiDefaults());
        static CpuContext ctx{};
        ctx.pc = 0x80004000;
        ctx.lr = 0x80004444;
        ctx.gpr[1] = 0x80500000;
        CpuContextScope scope(&ctx);
        for (uint32_t i = 0; i < 17; ++i) *Window(0x50000000 + i * 0x10000) = 1;
        std::fflush(stderr);
        std::_Exit(0);
      },
      testing::ExitedWithCode(0),
      "region#15\n\\[memory\\] ===== DUMPING CPU STATE \\(unmapped touch\\) =====\n"
      "(.|\n)*pc=0x80004000 lr=0x80004444 r1=0x80500000 region#16\n"
      "\\[memory\\] ===== DUMPING CPU STATE \\(unmapped touch\\) =====\n(.|\n)*"
      "\\[memory\\] further unmapped commits log the one-line record only; the shutdown summary reports the "
      "totals.\n"
      "\\[memory\\] WARNING unmapped guest touch: no mapped region for 0x50100000 \\(write\\); committed zero-filled "
      "block 0x50100000-0x50110000 active=0x0 pc=0x80004000 lr=0x80004444 r1=0x80500000 region#17\n$");
}

struct FatalCase {
  const char* name;
  uint32_t address;
  bool write;
  const char* reason;
};

class RegisterWindowFatalTest : public testing::TestWithParam<FatalCase> {};

// A window touch the page protections stop ends in the fatal report, the
// abort handler's summary and exit code 1.
TEST_P(RegisterWindowFatalTest, EndsInFatalReport) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const FatalCase c = GetParam();
  const std::string expected = std::string("\\[memory\\] FATAL ") + c.reason + "\n  guest address: 0x" +
                               [&] {
                                 char text[16];
                                 std::snprintf(text, sizeof text, "%08X", c.address);
                                 return std::string(text);
                               }() +
                               "\n  access:        " + (c.write ? "write" : "read") +
                               "\n(.|\n)*shutdown summary: no unmapped guest touches \\(efb=0 xguard=0 mmio=1\\)";
  // The crash report and the memory image go to a directory of this test
  // process's own; the death-test child, which runs this body again, finds it
  // in the environment. Other builds may run the same test at the same time.
  const std::string variable = std::string("FERROWICK_MEMTEST_DIR_") + c.name;
  std::filesystem::path dir;
  if (const char* inherited = std::getenv(variable.c_str())) {
    dir = inherited;
  } else {
    dir = std::filesystem::path(testing::TempDir()) /
          ("ferrowick_mem_" + std::string(c.name) + "_" + std::to_string(std::random_device{}()));
    setenv(variable.c_str(), dir.c_str(), 1);
  }
  std::filesystem::create_directories(dir);
  EXPECT_EXIT(
      {
        memtest::NoPopups();
        SetRunLogDirectory(dir);
        InstallFatalHandlers();
        Memory::Init(Memory::Config::WiiDefaults());
        if (c.write) {
          *Window(c.address) = 1;
        } else {
          (void)*Window(c.address);
        }
      },
      testing::ExitedWithCode(1), expected);
  EXPECT_TRUE(std::filesystem::exists(dir / "crash_sigabrt.txt"));
  EXPECT_EQ(std::filesystem::file_size(dir / "mem1.bin"), 0x1800000u);
  std::filesystem::remove_all(dir);
}

INSTANTIATE_TEST_SUITE_P(
    Pages, RegisterWindowFatalTest,
    testing::Values(FatalCase{"PipeWrite", 0xCC008000, true, "GPU FIFO write reached the flat memory path"},
                    FatalCase{"PipeReadSecondMirror", 0xCD008010, false, "GPU FIFO read blocked"},
                    FatalCase{"PipeWriteSecondMirror", 0xCD0080FF, true, "GPU FIFO write reached the flat memory path"},
                    FatalCase{"PipePageTailIsARegister", 0xCC008100, true, "MMIO write blocked \\(non-GPU\\)"},
                    FatalCase{"OtherRegisterRead", 0xCC100000, false, "MMIO read blocked \\(non-GPU\\)"},
                    FatalCase{"LastRegisterWindowByte", 0xCDFFFFFF, true, "MMIO write blocked \\(non-GPU\\)"}),
    [](const testing::TestParamInfo<FatalCase>& param) { return std::string(param.param.name); });

TEST(GuestMemoryDeathTest, StrictModeKeepsRegisterPagesNoAccess) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        memtest::NoPopups();
        setenv("GLOAM_MMIO_STRICT", "1", 1);
        Memory::Init(Memory::Config::WiiDefaults());
        (void)*Window(0xCC00302C);
      },
      testing::KilledBySignal(SIGABRT), "\\[memory\\] FATAL MMIO read blocked \\(non-GPU\\)\n  guest address: 0xCC00302C");
}

TEST(GuestMemoryDeathTest, FaultOutsideTheWindowIsPassedOn) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The 64 KiB of slack past 4 GiB belongs to nobody: not ours to absorb. The
  // fault goes to the handler installed before ours (the sanitizer runtime's in
  // ASan and TSan builds) or, with none, to the system's default action.
  const auto touchSlack = [] {
    Memory::Init(Memory::Config::WiiDefaults());
    (void)*reinterpret_cast<volatile uint8_t*>(
        static_cast<uintptr_t>(GuestFlat::kWindowBase + GuestFlat::kGuestSpaceSize + 16));
  };
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  EXPECT_DEATH(touchSlack(), "Sanitizer: SEGV on unknown address");
#else
  EXPECT_EXIT(touchSlack(), testing::KilledBySignal(SIGSEGV), "");
#endif
}

struct Deferred {
  uint32_t address;
  uint32_t value;
  bool succeed;
  int calls = 0;
};

bool MaterializeDeferred(void* user) {
  auto* deferred = static_cast<Deferred*>(user);
  ++deferred->calls;
  if (!deferred->succeed) return false;
  uint8_t* host = GuestFlat::HostPointer(deferred->address);
  for (int i = 0; i < 4; ++i) host[i] = static_cast<uint8_t>(deferred->value >> (24 - 8 * i));
  return true;
}

TEST_F(GuestMemoryTest, DeferredReadMaterialisesOnFirstReadThroughEitherPath) {
  // Through the accessors: the page's readable bias is withheld until then.
  Deferred viaAccessor{0x80200010, 0x11223344, true};
  Memory::RegisterDeferredRead(0x80200000, 0x100, MaterializeDeferred, &viaAccessor);
  EXPECT_EQ(MemoryInline::g_fullReadablePageBias[0x802], 0u);
  EXPECT_EQ(MemoryInline::g_deferredReadCoveredPages[0x802], 1);
  EXPECT_EQ(Memory::Read32(0x80200010), 0x11223344u);
  EXPECT_EQ(viaAccessor.calls, 1);
  EXPECT_NE(MemoryInline::g_fullReadablePageBias[0x802], 0u);
  EXPECT_EQ(Memory::Read32(0x80200010), 0x11223344u);
  EXPECT_EQ(viaAccessor.calls, 1);

#if !defined(__SANITIZE_THREAD__)
  // Through the window: the no-access page faults and the handler materialises.
  // (Materialising runs callbacks inside the fault handler, which is not
  // signal-safe and which TSan rightly reports; nothing in the program
  // registers deferred reads, so this path is checked outside TSan only.)
  const uint32_t efb = GuestFlat::Counters().efb;
  Deferred viaWindow{0x80300020, 0xA0B0C0D0, true};
  Memory::RegisterDeferredRead(0x80300000, 0x2000, MaterializeDeferred, &viaWindow);
  EXPECT_EQ(WindowRead32BigEndian(0x80300020), 0xA0B0C0D0u);
  EXPECT_EQ(viaWindow.calls, 1);
  EXPECT_EQ(GuestFlat::Counters().efb, efb + 1);
#endif

  // A materialiser that fails turns the read into an AccessViolation.
  Deferred failing{0x80400000, 0, false};
  Memory::RegisterDeferredRead(0x80400000, 0x10, MaterializeDeferred, &failing);
  try {
    (void)Memory::Read16(0x80400004);
    ADD_FAILURE() << "no AccessViolation";
  } catch (const Memory::AccessViolation& violation) {
    EXPECT_EQ(violation.reason, "deferred read materialization failed");
    EXPECT_EQ(violation.address, 0x80400004u);
    EXPECT_EQ(violation.length, 2u);
  }
}

TEST(GuestFlatInitTest, UnalignedRegionBaseIsRefusedAndEmptyOneSkipped) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        try {
          GuestFlat::Initialize({{0x80001000, 0x1000, GuestFlat::kOwnSection}});
        } catch (const std::runtime_error& error) {
          std::fprintf(stderr, "%s\n", error.what());
        }
        // The same base with size 0 is accepted and not mapped.
        GuestFlat::Initialize({{0x80001000, 0, GuestFlat::kOwnSection}, {0x80000000, 0x10000, GuestFlat::kOwnSection}});
        std::fprintf(stderr, "active=%d pointer=%d\n", GuestFlat::IsActive() ? 1 : 0,
                     GuestFlat::HostPointer(0x80001000) != nullptr ? 1 : 0);
        std::fflush(stderr);
        std::_Exit(0);
      },
      testing::ExitedWithCode(0),
      "Guest region base 0x80001000 is not 64 KiB aligned; the flat mapping cannot place it.\n"
      "(.|\n)*\\(1 regions, 1 backing stores\\)\nactive=1 pointer=1\n");
}

TEST(GuestFlatInitTest, DefaultTableLogsRegionsAndBackingStores) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        Memory::Init(Memory::Config::WiiDefaults());
        std::_Exit(0);
      },
      testing::ExitedWithCode(0),
      "\\[memory\\] guest address space reserved at 0x[0-9a-f]+ \\(8 regions, 4 backing stores\\)");
}

TEST(GuestFlatInitTest, CodePagesAreWriteProtectedUntilFirstStore) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        Memory::Init(Memory::Config::WiiDefaults());
        // Only whole pages inside the range are protected.
        GuestFlat::RegisterExecutableRange(0x81000800, 0x81003000);
        *Window(0x81000900) = 1;  // partial first page: no fault
        *Window(0x81001000) = 2;  // protected: fault, counted, then writable
        *Window(0x81001001) = 3;
        const GuestFlat::FaultCounters c = GuestFlat::Counters();
        std::fprintf(stderr, "xguard=%u value=%u\n", c.xguard, unsigned{*Window(0x81001000)});
        std::fflush(stderr);
        std::_Exit(0);
      },
      testing::ExitedWithCode(0), "xguard=1 value=2\n");
}

TEST(GuestFlatSummaryTest, WrittenOncePerProcess) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        Memory::Init(Memory::Config::WiiDefaults());
        *Window(0x60000000) = 1;
        *Window(0x60000001) = 1;
        *Window(0x60010000) = 1;
        GuestFlat::LogFaultSummary();
        GuestFlat::LogFaultSummary();
        std::fprintf(stderr, "end\n");
        std::fflush(stderr);
        std::_Exit(0);
      },
      testing::ExitedWithCode(0),
      "\\[memory\\] WARNING shutdown summary: 2 unmapped guest touches across 2 distinct 64 KiB regions were "
      "absorbed by on-demand commits. Each one is a guest pointer that addressed nothing; search the log for "
      "'\\[memory\\] WARNING unmapped guest touch' for the faulting addresses.\n"
      "\\[memory\\] shutdown summary: efb=0 xguard=0 mmio=0\nend\n$");
}

}  // namespace
