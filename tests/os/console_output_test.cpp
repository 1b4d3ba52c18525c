// OSReport and __write_console on real guest memory: the lines the guest's
// messages become, folding of repeats, the warning dumps and their cap, and
// the three guest string readers.
#include "runtime/os/console_output.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "runtime/cpu/abi.h"
#include "runtime/cpu/cpu_context.h"
#include "runtime/cpu/memory.h"
#include "runtime/os/console_output_testing.h"
#include "tests/os/guest_os_test_support.h"

namespace {
using guest_os_test::GuestOsTest;
using guest_os_test::kUnmapped;

// Feeds guest strings to the console replacements and compares what reaches the host's stdout and
// stderr. Report places a format in guest memory, sets the argument registers and calls
// OS__Report, which formats the text, folds repeats and may dump guest state for warnings. The
// last message, the repeat count and the dump count carry over between calls, so the order of
// reports within a test matters and the fixture resets them before each one. The string readers
// are tested directly on short, overlong, unmapped and cut-off strings.
constexpr uint32_t kMessages = 0x80040000;
// MEM2 ends here; a string running past it cannot be read to its end.
constexpr uint32_t kMem2End = 0x98000000;

// Moves on by one character after each hit, so overlapping matches would count as well.
size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

class ConsoleOutput : public GuestOsTest {
 protected:
  void SetUp() override {
    GuestOsTest::SetUp();
    // This state outlives a single test; without the reset, a dump cap reached in one test would
    // silence the dumps in the next.
    ResetOsReportStateForTesting();
  }

  // Writes the format into guest memory and reports it as the guest would.
  void Report(const std::string& format, uint32_t r4 = 0) {
    // Rotates through 16 slots of 0x1000 bytes, so equal texts arrive at different addresses and
    // folding cannot succeed by comparing pointers. A format has to fit in its slot.
    const uint32_t address = kMessages + 0x1000 * (next_++ % 16);
    std::memcpy(Memory::GetPointer(address, format.size() + 1), format.c_str(), format.size() + 1);
    ctx_.gpr[3] = address;
    // r4 is the single variadic argument, so a format can use one integer at most.
    ctx_.gpr[4] = r4;
    ctx_.gpr[1] = 0x80020000;
    OS__Report(&ctx_);
  }
  std::string ReportAll(std::initializer_list<const char*> formats) {
    testing::internal::CaptureStdout();
    for (const char* format : formats) Report(format);
    return testing::internal::GetCapturedStdout();
  }

  static void PutString(uint32_t address, const std::string& text, bool terminate = true) {
    std::memcpy(Memory::GetPointer(address, text.size()), text.data(), text.size());
    // Without the terminator a string can end on the last mapped byte, where writing the zero
    // would fault.
    if (terminate) Memory::Write8(address + static_cast<uint32_t>(text.size()), 0);
  }

  CpuContext ctx_{};
  uint32_t next_ = 0;
};

// A newline is added only where the text lacks one, and a newline inside the text starts no new
// prefix.
TEST_F(ConsoleOutput, EachMessageIsOneLine) {
  testing::internal::CaptureStdout();
  Report("value %d", 12);
  Report("ends with a newline\n");
  Report("two\nlines");
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "[OSReport] value 12\n[OSReport] ends with a newline\n[OSReport] two\nlines\n");
}

TEST_F(ConsoleOutput, RepeatsFoldIntoOneLineBeforeTheNextOtherMessage) {
  // The repeat line waits for the next different message, so three equal ones print one line and
  // then a count of 2. The state runs on through the three groups, and each begins with a text
  // unlike the one before it.
  EXPECT_EQ(ReportAll({"same\n", "same\n", "same\n", "other\n"}),
            "[OSReport] same\n[OSReport] previous message repeated 2 time(s)\n[OSReport] other\n");
  // A blank message inside a run of repeats prints nothing and keeps the run.
  EXPECT_EQ(ReportAll({"again", "again", " \t\r\n", "again", "last"}),
            "[OSReport] again\n[OSReport] previous message repeated 2 time(s)\n[OSReport] last\n");
  // Outside a run it prints as it is and is never the message a repeat matches.
  EXPECT_EQ(ReportAll({" ", "fresh", "\n", "fresh", "end"}),
            "[OSReport]  \n[OSReport] fresh\n[OSReport] \n[OSReport] previous message repeated 1 time(s)\n"
            "[OSReport] end\n");
}

TEST_F(ConsoleOutput, AFormattedMessageFoldsByItsText) {
  testing::internal::CaptureStdout();
  Report("n=%d", 1);
  Report("n=%d", 1);
  // Same format but another value, so it ends the run.
  Report("n=%d", 2);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "[OSReport] n=1\n[OSReport] previous message repeated 1 time(s)\n[OSReport] n=2\n");
}

TEST_F(ConsoleOutput, WarningsDumpTheGuestStateOncePerTextAndAtMostEightTimes) {
  const std::string dump = "[runtime] Guest refs:";
  const std::string cap =
      "[runtime] guest warning context dumps capped at 8; further warnings log the message only.\n";
  testing::internal::CaptureStderr();
  testing::internal::CaptureStdout();
  // The match needs a space before the word, so this line causes no dump.
  Report("Warning: at the start has no leading space");
  Report("Boot Warning: 1");
  // Breaks the run, so the next report is printed as a new message and not folded. It still brings
  // no dump, because its text has already had one.
  Report("between");
  Report("Boot Warning: 1");
  std::string err = testing::internal::GetCapturedStderr();
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(Count(err, dump), 1u) << err;

  testing::internal::CaptureStderr();
  testing::internal::CaptureStdout();
  Report("Boot Panic: 2");
  // The panic and these six warnings make 7 dumps, which with the earlier one reaches the cap of
  // 8.
  for (int n = 3; n <= 8; ++n) Report("Boot Warning: " + std::to_string(n));
  err = testing::internal::GetCapturedStderr();
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(Count(err, dump), 7u);
  EXPECT_EQ(Count(err, cap), 1u);
  EXPECT_TRUE(err.ends_with(cap)) << "the eighth dump is followed by the cap line";

  testing::internal::CaptureStderr();
  testing::internal::CaptureStdout();
  Report("Boot Warning: 9");
  // Past the cap, the message still goes to stdout, but neither a dump nor another cap line
  // follows.
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "[OSReport] Boot Warning: 9\n");
}

TEST_F(ConsoleOutput, AMissingFormatPrintsNullFmtAndABadOneThrows) {
  testing::internal::CaptureStdout();
  ctx_.gpr[3] = 0;
  OS__Report(&ctx_);
  // Without a register file there is no format to read, so this prints the same line as a null
  // format.
  OS__Report(nullptr);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "[OSReport] (null fmt)\n[OSReport] (null fmt)\n");

  ctx_.gpr[3] = kUnmapped;
  testing::internal::CaptureStderr();
  EXPECT_THROW(OS__Report(&ctx_), Memory::AccessViolation);
  testing::internal::GetCapturedStderr();
}

TEST_F(ConsoleOutput, ConsoleWritesAreSwallowed) {
  constexpr uint32_t kBuffer = 0x80050000;
  constexpr uint32_t kCountWord = 0x80050100;
  // Left unterminated on purpose: the length comes from the count word, not from a closing zero.
  PutString(kBuffer, "twelve bytes", false);
  Memory::Write32(kCountWord, 12);
  CpuContext ctx{};
  ctx.gpr[3] = 1;
  ctx.gpr[4] = kBuffer;
  ctx.gpr[5] = kCountWord;
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  AbiRawCpuThunk<&ConsoleWrite_HLE>::Invoke(&ctx);
  EXPECT_EQ(ctx.gpr[3], 0u);
  EXPECT_EQ(Memory::Read32(kCountWord), 12u);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");

  EXPECT_EQ(ConsoleWrite_HLE(1, kBuffer, 0), 1u) << "no count word";
  Memory::Write32(kCountWord, 0);
  // A zero count returns before the buffer is looked at, so an unmapped address does no harm.
  EXPECT_EQ(ConsoleWrite_HLE(1, kUnmapped, kCountWord), 0u) << "nothing to write";
  Memory::Write32(kCountWord, 12);
  testing::internal::CaptureStderr();
  // Nothing is printed, yet the buffer is still read, so a bad address throws.
  EXPECT_THROW(ConsoleWrite_HLE(1, kUnmapped, kCountWord), Memory::AccessViolation);
  testing::internal::GetCapturedStderr();
}

TEST_F(ConsoleOutput, StringReadersAreBounded) {
  constexpr uint32_t kText = 0x80060000;
  constexpr uint32_t kLong = 0x80070000;
  // The three bytes of the text fill guest memory to its very end, so looking for the zero runs
  // into the unmapped address 0x98000000.
  constexpr uint32_t kRunsOff = kMem2End - 3;
  PutString(kText, "hello");
  PutString(kLong, std::string(5000, 'a'));
  PutString(kRunsOff, "abc", false);

  EXPECT_EQ(GetGuestString(0), nullptr);
  EXPECT_STREQ(GetGuestString(kText), "hello");
  // The 5000 characters are cut to 4096 with no sign that any are missing.
  EXPECT_EQ(std::string(GetGuestString(kLong)), std::string(4096, 'a'));
  testing::internal::CaptureStderr();
  EXPECT_THROW(GetGuestString(kUnmapped), Memory::AccessViolation);
  EXPECT_THROW(GetGuestString(kRunsOff), Memory::AccessViolation);
  testing::internal::GetCapturedStderr();

  // The two readers differ in their limits, 512 and 4096 characters, and in how they mark trouble:
  // the safe one returns an empty string for address 0 and cuts silently, while the limited one
  // writes a marker for both.
  const struct {
    const char* name;
    uint32_t address;
    std::string safe;
    std::string limited;
  } cases[] = {
      {"address 0", 0, "", "<null>"},
      {"a short string", kText, "hello", "hello"},
      {"no zero within the limit", kLong, std::string(512, 'a'), std::string(4096, 'a') + "<unterminated>"},
      {"unmapped", kUnmapped, "<invalid_guest_ptr>", "<invalid_guest_ptr>"},
      {"runs off the end of guest memory", kRunsOff, "<invalid_guest_ptr>", "<invalid_guest_ptr>"},
  };
  testing::internal::CaptureStderr();
  for (const auto& row : cases) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(ReadGuestStringSafe(row.address), row.safe);
    EXPECT_EQ(ReadGuestCStringLimited(row.address), row.limited);
  }
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << "the safe readers never report a miss";
}

TEST_F(ConsoleOutput, GuestStringsStayValidUntilTheNextReport) {
  PutString(0x80060000, "first");
  PutString(0x80060100, "second");
  const char* first = GetGuestString(0x80060000);
  // A hundred more reads would overwrite the first result if the reader kept one buffer or a small
  // ring of them.
  for (int n = 0; n < 100; ++n) GetGuestString(0x80060100);
  EXPECT_STREQ(first, "first");
}

}  // namespace
