// The guest's printf over real guest memory and a guest register file: where
// each argument comes from, what the host prints for each conversion, and
// that the guest's format never decides how the host reads memory.
#include "runtime/os/guest_printf.h"

#include <gtest/gtest.h>

#include <bit>
#include <string>
#include <vector>

#include "runtime/cpu/cpu_context.h"
#include "runtime/cpu/memory.h"
#include "runtime/os/console_output.h"
#include "runtime/os/console_output_testing.h"
#include "tests/os/guest_os_test_support.h"

namespace {
using guest_os_test::GuestOsTest;

constexpr uint32_t kHello = 0x80010000;  // "hello"
constexpr uint32_t kStack = 0x80020000;  // r1; the parameter area starts at r1 + 8
constexpr uint32_t kCount = 0x80030000;

struct FormatCase {
  const char* name;
  const char* format;
  std::vector<uint32_t> gprs;    // r4 upwards
  std::vector<uint32_t> stack;   // words at r1 + 8 upwards
  std::vector<double> fprs;      // f1 upwards
  std::string expected;
};

uint32_t U(int32_t value) { return static_cast<uint32_t>(value); }

const std::vector<FormatCase>& Cases() {
  static const std::vector<FormatCase> cases = {
      {"%d of all ones", "%d", {0xFFFFFFFF}, {}, {}, "-1"},
      {"%ld of all ones: guest long is 32 bits", "%ld", {0xFFFFFFFF}, {}, {}, "-1"},
      {"unsigned l conversions zero-extend", "%lu %lx %lo", {0xFFFFFFFF, 0xFFFFFFFF, 8}, {}, {}, "4294967295 ffffffff 10"},
      {"z and t are 32 bits too", "%zd %zu %td", {0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFE}, {}, {}, "-1 4294967295 -2"},
      {"h and hh narrow", "%hd %hhd %hhu %hx", {0x18000, 0x1FF, 0x1FF, 0x12345}, {}, {}, "-32768 -1 255 2345"},
      {"%lld after one 32-bit argument reads r5:r6", "%d %lld", {7, 0xFFFFFFFF, 0xFFFFFFFE}, {}, {}, "7 -2"},
      {"%llx first skips r4", "%llx", {0xDEAD, 0x12345678, 0x9ABCDEF0}, {}, {}, "123456789abcdef0"},
      {"%*d with width -5 left-aligns", "[%*d]", {U(-5), 42}, {}, {}, "[42   ]"},
      {"star width and precision on a string", "[%*.*s]", {8, 3, kHello}, {}, {}, "[     hel]"},
      {"a negative star precision is none", "[%.*s]", {U(-1), kHello}, {}, {}, "[hello]"},
      {"the ninth integer comes from r1 + 8", "%d %d %d %d %d %d %d %d %d", {1, 2, 3, 4, 5, 6, 7}, {8, 9}, {},
       "1 2 3 4 5 6 7 8 9"},
      {"a ninth %f gives 0.0", "%.1f %.1f %.1f %.1f %.1f %.1f %.1f %.1f %.1f", {}, {}, {1, 2, 3, 4, 5, 6, 7, 8},
       "1.0 2.0 3.0 4.0 5.0 6.0 7.0 8.0 0.0"},
      {"floating conversions", "%5.2f|%.3e|%g|%a", {}, {}, {3.14159, 1500, 0.5, 1}, " 3.14|1.500e+03|0.5|0x1p+0"},
      {"integers and doubles are counted apart", "%d %.1f %d %.1f", {1, 2}, {}, {0.5, 1.5}, "1 0.5 2 1.5"},
      {"%s of 0 gives (null)", "[%s]", {0}, {}, {}, "[(null)]"},
      {"%s of a guest string", "%s!", {kHello}, {}, {}, "hello!"},
      {"%c is cut to a byte", "%c%c", {0x141, 0x42}, {}, {}, "AB"},
      {"%p is the host's pointer style", "%p", {0x80001234}, {}, {}, "0x80001234"},
      {"%% is one percent sign", "50%% %d", {3}, {}, {}, "50% 3"},
      {"%Lf: L is no length, %L is copied and f follows", "%Lf %d", {5}, {}, {}, "%Lf 5"},
      {"a lone % at the end is copied", "100%", {}, {}, {}, "100%"},
      {"%-5 at the end is copied", "x%-5", {}, {}, {}, "x%-5"},
      {"an unknown conversion is copied after its star width", "%*q%d", {5, 9}, {}, {}, "%*q9"},
      {"%-% is an unknown conversion", "%-%", {}, {}, {}, "%-%"},
      // The guest's length letters never make the host read wide strings or
      // wide characters.
      {"%ls reads the guest bytes", "%ls", {kHello}, {}, {}, "hello"},
      {"%hs reads the guest bytes", "%hs", {kHello}, {}, {}, "hello"},
      {"%lc is one byte", "%lc", {0x41}, {}, {}, "A"},
      {"%lf and %llf are doubles", "%lf %llf", {}, {}, {2.5, 0.25}, "2.500000 0.250000"},
      {"%llp and %lls drop their length", "%llp %lls", {0x10, kHello}, {}, {}, "0x10 hello"},
  };
  return cases;
}

class GuestPrintf : public GuestOsTest {
 protected:
  void SetUp() override {
    GuestOsTest::SetUp();
    ResetOsReportStateForTesting();
    const char hello[] = "hello";
    std::copy(hello, hello + sizeof hello, Memory::GetPointer(kHello, sizeof hello));
  }

  CpuContext Context(const FormatCase& row) const {
    CpuContext ctx{};
    ctx.gpr[1] = kStack;
    for (size_t i = 0; i < row.gprs.size(); ++i) ctx.gpr[4 + i] = row.gprs[i];
    for (size_t i = 0; i < row.stack.size(); ++i) Memory::Write32(kStack + 8 + 4 * static_cast<uint32_t>(i), row.stack[i]);
    for (size_t i = 0; i < row.fprs.size(); ++i) ctx.fpr[1 + i] = std::bit_cast<uint64_t>(row.fprs[i]);
    return ctx;
  }
};

TEST_F(GuestPrintf, ConversionsTakeTheirArgumentsWhereTheGuestPutThem) {
  for (const FormatCase& row : Cases()) {
    SCOPED_TRACE(row.name);
    const CpuContext ctx = Context(row);
    testing::internal::CaptureStdout();
    EXPECT_EQ(FormatOsReportMessage(&ctx, row.format), row.expected);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << "no argument may be missing";
  }
}

TEST_F(GuestPrintf, FieldsAreCappedAt4096) {
  const struct {
    const char* name;
    const char* format;
    std::vector<uint32_t> gprs;
    std::string expected;
  } cases[] = {
      {"star width 0x7FFFFFFF", "%*d", {0x7FFFFFFF, 7}, std::string(4095, ' ') + "7"},
      {"star width of the most negative int", "%*d|", {0x80000000, 7}, "7" + std::string(4095, ' ') + "|"},
      {"a written width past any int", "%99999999999999999999d", {7}, std::string(4095, ' ') + "7"},
      {"a written precision", "%.99999d", {7}, std::string(4095, '0') + "7"},
      {"a star precision on a string", "%.*s", {0x7FFFFFFF, kHello}, "hello"},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.name);
    CpuContext ctx{};
    for (size_t i = 0; i < row.gprs.size(); ++i) ctx.gpr[4 + i] = row.gprs[i];
    EXPECT_EQ(FormatOsReportMessage(&ctx, row.format), row.expected);
  }
}

TEST_F(GuestPrintf, PercentNStoresABigEndianCountAndPrintsNothing) {
  CpuContext ctx{};
  ctx.gpr[4] = kCount;
  ctx.gpr[5] = 0;  // address 0: nothing is stored
  ctx.gpr[6] = kCount + 4;
  Memory::Write32(kCount + 4, 0xCCCCCCCC);
  EXPECT_EQ(FormatOsReportMessage(&ctx, "ab%ncd%n%hhn!"), "abcd!");
  const uint8_t* bytes = Memory::GetPointer(kCount, 8);
  EXPECT_EQ(std::vector<uint8_t>(bytes, bytes + 8), (std::vector<uint8_t>{0, 0, 0, 2, 0, 0, 0, 4}))
      << "a whole big-endian word whatever the length letters";
}

TEST_F(GuestPrintf, TheOutputCountIsTheLengthProduced) {
  const RuntimeHle::GuestPrintfSources sources{
      .nextU32 = [] { return 0u; },
      .nextU64 = [] { return uint64_t{0}; },
      .nextDouble = [] { return 0.0; },
      .guestText = [](uint32_t) { return std::string(); },
  };
  uint64_t count = 99;
  EXPECT_EQ(RuntimeHle::FormatGuestPrintf("%c|%s|%5d", count, sources), std::string("\0||    0", 8));
  EXPECT_EQ(count, 8u);
}

TEST_F(GuestPrintf, MissingIntegersAreZeroWithOneWarningPerMessage) {
  const std::string warning = "[OSReport] warning: missing GPR vararg; defaulting to 0\n";
  testing::internal::CaptureStdout();
  EXPECT_EQ(FormatOsReportMessage(nullptr, "%d %x %.1f %s"), "0 0 0.0 (null)");
  EXPECT_EQ(testing::internal::GetCapturedStdout(), warning) << "no context";

  CpuContext ctx{};
  ctx.gpr[1] = guest_os_test::kUnmapped;
  for (int r = 4; r <= 10; ++r) ctx.gpr[r] = static_cast<uint32_t>(r);
  testing::internal::CaptureStdout();
  EXPECT_EQ(FormatOsReportMessage(&ctx, "%d%d%d%d%d%d%d %d %d"), "45678910 0 0");
  EXPECT_EQ(testing::internal::GetCapturedStdout(), warning) << "an unreadable parameter area";

  testing::internal::CaptureStdout();
  EXPECT_EQ(FormatOsReportMessage(&ctx, "%d%d%d%d%d%d%d %d"), "45678910 0");
  EXPECT_EQ(testing::internal::GetCapturedStdout(), warning) << "again for the next message";
}

}  // namespace
