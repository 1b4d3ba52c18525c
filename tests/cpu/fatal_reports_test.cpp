// What the fatal reports say: the access-violation report, translated frames
// in host stack traces and the message box's cut of long details.
#include <gtest/gtest.h>

#include <cstdlib>
#include <regex>
#include <string>

#include "tests/cpu/dispatch_test_support.h"
#include "tests/cpu/memory_test_support.h"
#include "runtime/cpu/cpu_context.h"
#include "runtime/cpu/fatal.h"
#include "runtime/cpu/memory.h"
#include "runtime/cpu/registry.h"

namespace {
using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

std::string ReportFor(uint32_t address, uint64_t length, std::string_view label) {
  CaptureStderr();
  DumpAccessViolationReport(Memory::AccessViolation(address, length, "no mapped region"), label);
  return GetCapturedStderr();
}

using AccessViolationReportTest = memtest::GuestMemoryTest;

// 0x88000000 lies between MEM1's overlay window (ending at 0x82FFFFFF) and
// MEM2 (from 0x90000000): the overlay is 0x05000001 bytes away, MEM2 0x08000000.
TEST_F(AccessViolationReportTest, AddressBetweenRegionsNamesTheNearestOne) {
  const std::string text = ReportFor(0x88000000, 4, "func_80016A00");
  const std::string expected =
      "[runtime] ===== Memory Access Violation =====\n"
      "[runtime] Reason : no mapped region\n"
      "[runtime] Address: 0x88000000 (+0x4)\n"
      "[runtime] Entry  : func_80016A00\n"
      "[runtime] Mode   : strict (trap on unmapped)\n"
      "[runtime] r1 seed: 0x81700000\n"
      "[runtime] CurrentCpuContext: (null)\n"
      "[runtime] CPU context unavailable; registers could not be dumped.\n"
      "[runtime] Mapped regions:\n"
      "  - MEM1_PHYS 0x00000000 .. 0x017FFFFF (24576 KiB)\n"
      "  - MEM1 0x80000000 .. 0x817FFFFF (24576 KiB)\n"
      "  - MEM1_UNCACHED 0xC0000000 .. 0xC17FFFFF (24576 KiB)\n"
      "  - MEM2_PHYS 0x10000000 .. 0x17FFFFFF (131072 KiB)\n"
      "  - MEM2 0x90000000 .. 0x97FFFFFF (131072 KiB)\n"
      "  - MEM2_UNCACHED 0xD0000000 .. 0xD7FFFFFF (131072 KiB)\n"
      "  - MEM1_VERRAK_OVERLAY 0x81800000 .. 0x82FFFFFF (24576 KiB)\n"
      "  - LOCKED_CACHE 0xE0000000 .. 0xE0100FFF (1028 KiB)\n"
      "[runtime] Nearest region: MEM1_VERRAK_OVERLAY (83886081 bytes away)\n"
      "[runtime] Verify that the installed game data and runtime build match.\n";
  EXPECT_EQ(text, expected);
}

TEST_F(AccessViolationReportTest, AddressInsideARegionIsMarkedAndTheContextNamed) {
  static CpuContext ctx{};
  ctx.gpr[1] = 0x817FFF00;
  ctx.pc = 0x80012340;
  CpuContextScope scope(&ctx);
  const std::string text = ReportFor(0x90000010, 0x20, "");
  EXPECT_NE(text.find("[runtime] Address: 0x90000010 (+0x20)\n[runtime] Entry  : (unknown)\n"), std::string::npos)
      << text;
  EXPECT_TRUE(std::regex_search(text, std::regex("\\[runtime\\] CurrentCpuContext: 0x[0-9A-F]+  r1=0x817FFF00\n"
                                                 "\\[runtime\\] Last recorded PC : 0x80012340\n"
                                                 "\\[runtime\\] Guest refs: pc=0x80012340")))
      << text;
  EXPECT_NE(text.find("  - MEM2 0x90000000 .. 0x97FFFFFF (131072 KiB, <-- access landed here)\n"),
            std::string::npos)
      << text;
  EXPECT_EQ(text.find("Nearest region"), std::string::npos) << text;
}

// Nearest below a region counts to its base; the first of equal distances wins.
TEST_F(AccessViolationReportTest, NearestRegionDistances) {
  // 0x01800000 is one past MEM1_PHYS (1 byte away by the inclusive rule) and
  // far below MEM2_PHYS.
  EXPECT_NE(ReportFor(0x01800000, 1, "x").find("Nearest region: MEM1_PHYS (1 bytes away)\n"), std::string::npos);
  // 0x8FFFFFFF is one below MEM2.
  EXPECT_NE(ReportFor(0x8FFFFFFF, 1, "x").find("Nearest region: MEM2 (1 bytes away)\n"), std::string::npos);
}

TEST(AccessViolationReportDeathTest, WithoutGuestMemory) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        DumpAccessViolationReport(Memory::AccessViolation(0x80000000, 4, "no mapped region"), "");
        std::_Exit(0);
      },
      testing::ExitedWithCode(0),
      "\\[runtime\\] Memory not initialized; no regions mapped\\.\n"
      "\\[runtime\\] Verify that the installed game data and runtime build match\\.\n$");
}

// A host stack taken inside a translated function names its guest address.
std::string g_traceInsideTranslated;

__attribute__((noinline)) void TranslatedProbe(CpuContext*) {
  g_traceInsideTranslated = FormatHostStackTrace();
  asm volatile("" ::: "memory");  // keeps the call from becoming a tail call
}

using HostStackTraceTest = dispatch_test::RegistryScenario;

// The trace line of the frame whose return address lies inside the probe.
std::string ProbeFrameLine(const std::string& text) {
  const auto start = reinterpret_cast<uintptr_t>(&TranslatedProbe);
  const std::regex frame("  \\[[0-9]+\\] [^\n]* \\(0x([0-9A-F]+)[^\n]*\n");
  for (auto it = std::sregex_iterator(text.begin(), text.end(), frame); it != std::sregex_iterator(); ++it) {
    const uintptr_t address = std::stoull((*it)[1].str(), nullptr, 16);
    if (address > start && address - start < 0x400) return it->str();
  }
  return "";
}

TEST_F(HostStackTraceTest, TranslatedFrameNamesItsGuestAddress) {
  TranslatedFunctionRegistry::Register(
      dispatch_test::Info(0x80012340, "fn_80012340", TranslatedFunctionKind::kBaseTranslated, &TranslatedProbe));
  TranslatedProbe(nullptr);
  const std::string& text = g_traceInsideTranslated;
  // Named by the loader when it can, else by the registry.
  EXPECT_TRUE(std::regex_match(ProbeFrameLine(text),
                               std::regex("  \\[[0-9]+\\] [^\n]*!([^\n]*TranslatedProbe[^\n]*|fn_80012340) \\+ "
                                          "0x[0-9A-F]+ \\(0x[0-9A-F]+, module\\+0x[0-9A-F]+, PPC:0x80012340\\)\n")))
      << text;
  // Frames of the C library are no translated function.
  EXPECT_TRUE(std::regex_search(text, std::regex("libc\\.so[^\n]*\\)\n"))) << text;
  EXPECT_FALSE(std::regex_search(text, std::regex("libc\\.so[^\n]*PPC:"))) << text;
}

TEST_F(HostStackTraceTest, WithoutTranslatedFunctionsNoFrameNamesOne) {
  TranslatedProbe(nullptr);
  EXPECT_EQ(g_traceInsideTranslated.find("PPC:"), std::string::npos) << g_traceInsideTranslated;
}

// The box shows at most 4096 bytes of details and never half a character.
TEST(FatalPopupText, LongDetailsEndOnAWholeUtf8Character) {
  const std::string twoByte = "\xC3\xA9";  // é
  struct Case {
    const char* name;
    std::string details;
    size_t shown;
  };
  auto repeated = [](const std::string& unit, size_t count) {
    std::string text;
    for (size_t i = 0; i < count; ++i) text += unit;
    return text;
  };
  const Case cases[] = {
      // 2500 two-byte characters: 4096 is a character boundary.
      {"aligned", repeated(twoByte, 2500), 4096},
      // One byte ahead shifts every boundary: 4096 would split a character.
      {"shifted", "x" + repeated(twoByte, 2499) + "y", 4095},
      // Four-byte characters from offset 1: the cut backs off three bytes.
      {"four-byte", "a" + repeated("\xF0\x9F\x8E\xAE", 1250), 4093},
      // Not UTF-8 at all: a run of continuation bytes is cut at the limit.
      {"continuation bytes only", std::string(5000, '\x80'), 4096},
  };
  const std::string more = "\n\n[Additional details were written to the crash log.]";
  const std::string tail = "\n\nSee the Ferrowick Logs folder for the full diagnostic.";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ComposeRuntimeFatalPopupText("r", c.details),
              "The game stopped because r.\n\n" + c.details.substr(0, c.shown) + more + tail);
  }
}
}  // namespace
