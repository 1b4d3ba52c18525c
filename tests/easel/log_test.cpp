/*
 * Follows log lines from a Module through the level filter to the host's callback, or to standard
 * error when there is none. The fixture points the global configuration at LogCapture, whose
 * static list the tests then inspect, and restores the configuration afterwards. Fatal lines need
 * other means because they end the program: the death tests run them in a child process, and one
 * test installs a handler that throws to get out before the abort.
 */
#include "easel/config.h"
#include "easel/log.h"
#include "tests/easel/log_capture.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <string_view>

namespace {

using easel_test::LogCapture;

const easel::Module Log{"easel"};

// The configuration and the captured lines are both global to the process, so each test saves the
// first and clears the second before it starts.
class LogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The copy has to be taken before the callback is replaced, or TearDown would put LogCapture
    // back in place of the earlier callback.
    saved_ = easel::g_config;
    LogCapture::clear();
    easel::g_config.logCallback = &LogCapture::callback;
  }
  void TearDown() override { easel::g_config = saved_; }
  EaselInitConfig saved_{};
};

struct FilterCase {
  int32_t minimum;
  EaselLogLevel level;
  bool passes;
};

TEST_F(LogTest, LevelFilterDropsBelowTheMinimumWithSignedComparison) {
  // A line passes when its level is at least the minimum, so with 2 a warning passes and an info
  // line does not. Compared as unsigned numbers, -1 would become 4294967295 and drop everything.
  // report() filters even a fatal level, as the minimum of 5 shows.
  const FilterCase cases[] = {
      {2, EASEL_LOG_DEBUG, false}, {2, EASEL_LOG_INFO, false}, {2, EASEL_LOG_WARNING, true},
      {2, EASEL_LOG_ERROR, true},  {-1, EASEL_LOG_DEBUG, true}, {0, EASEL_LOG_DEBUG, true},
      {3, EASEL_LOG_WARNING, false}, {5, EASEL_LOG_FATAL, false}, {-100, EASEL_LOG_INFO, true},
  };
  for (const FilterCase& c : cases) {
    LogCapture::clear();
    easel::g_config.logLevel = c.minimum;
    Log.report(c.level, "value {}", 42);
    EXPECT_EQ(LogCapture::lines().size(), c.passes ? 1u : 0u) << "minimum " << c.minimum << " level " << c.level;
    // EXPECT_EQ does not stop the test, so a line that failed to arrive has to be ruled out before
    // element 0 is read.
    if (c.passes && !LogCapture::lines().empty()) {
      EXPECT_EQ(LogCapture::lines()[0].message, "value 42");
      EXPECT_EQ(LogCapture::lines()[0].module, "easel");
      EXPECT_EQ(LogCapture::lines()[0].level, c.level);
    }
  }
}

TEST_F(LogTest, SetLogLevelSilencesInfoAndWarningOfEveryModule) {
  // One call covers both modules, since the minimum is not kept per module.
  easel_set_log_level(EASEL_LOG_ERROR);
  const easel::Module other{"easel::gpu"};
  Log.info("info");
  other.warn("warning");
  other.error("error {}", 1);
  ASSERT_EQ(LogCapture::lines().size(), 1u);
  EXPECT_EQ(LogCapture::lines()[0].message, "error 1");
}

TEST_F(LogTest, MessagesWithNulBytesReachTheCallbackWhole) {
  // The explicit length 3 is needed because a string built from the literal alone would stop at
  // the zero byte. The callback gets the length too, so all 3 + 1 + 3 = 7 bytes arrive.
  const std::string withNul("a\0b", 3);
  Log.info("{}|{}", withNul, "end");
  ASSERT_EQ(LogCapture::lines().size(), 1u);
  EXPECT_EQ(LogCapture::lines()[0].message, std::string("a\0b|end", 7));
}

TEST_F(LogTest, NullModuleNameReachesTheCallbackAsEmpty) {
  const char text[] = "hello";
  // The callback builds a std::string from the module name, which is not allowed for a null
  // pointer, so the logger has to replace it with an empty string first.
  easel::log_internal(EASEL_LOG_WARNING, nullptr, text, 5);
  ASSERT_EQ(LogCapture::lines().size(), 1u);
  EXPECT_EQ(LogCapture::lines()[0].module, "");
}

TEST_F(LogTest, LevelNamesAndFormatSpecifications) {
  EXPECT_EQ(fmt::format("{}", EASEL_LOG_DEBUG), "debug");
  EXPECT_EQ(fmt::format("{}", EASEL_LOG_INFO), "info");
  EXPECT_EQ(fmt::format("{}", EASEL_LOG_WARNING), "warning");
  EXPECT_EQ(fmt::format("{}", EASEL_LOG_ERROR), "error");
  EXPECT_EQ(fmt::format("{}", EASEL_LOG_FATAL), "fatal");
  EXPECT_EQ(fmt::format("{}", static_cast<EaselLogLevel>(7)), "unknown");
  // Width, fill and alignment apply to the name as to any string: "info" gets two spaces to reach
  // 6, "error" two stars to reach 7, and "fatal" one space on each side.
  EXPECT_EQ(fmt::format("{:>6}|{:*<7}|{:^7}", EASEL_LOG_INFO, EASEL_LOG_ERROR, EASEL_LOG_FATAL),
            "  info|error**| fatal ");
}

TEST_F(LogTest, WithoutCallbackLinesGoToStandardErrorInBrackets) {
  easel::g_config.logCallback = nullptr;
  ::testing::internal::CaptureStderr();
  const char text[] = "partial message";
  // Only 7 of the 15 characters are passed, so the output must end after "partial" and not run on
  // to the terminating zero.
  easel::log_internal(static_cast<EaselLogLevel>(7), "easel", text, 7);
  Log.warn("{} {}", "two", "words");
  const std::string out = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(out, "[unknown] [easel] partial\n[warning] [easel] two words\n");
}

TEST(FatalDialogText, NamesTheModuleOnlyWhenThereIsOne) {
  EXPECT_EQ(easel::fatal_dialog_text("easel::gpu", "It broke."),
            "Easel stopped because of a fatal renderer error in easel::gpu:\n\nIt broke.\n\n"
            "See the console and log files for more details.");
  // An empty name and a null one both leave out the " in ..." part.
  EXPECT_EQ(easel::fatal_dialog_text("", "It broke."),
            "Easel stopped because of a fatal renderer error:\n\nIt broke.\n\n"
            "See the console and log files for more details.");
  EXPECT_EQ(easel::fatal_dialog_text(nullptr, "x"),
            "Easel stopped because of a fatal renderer error:\n\nx\n\nSee the console and log files for more details.");
}

// A death test's parent sees only the child's standard error, not lines captured in the child's
// memory, so the callback prints them. The precision in %.*s keeps to the given length.
void print_to_stderr(EaselLogLevel level, const char* module, const char* message, uint32_t length) {
  std::fprintf(stderr, "level=%d module=%s message=%.*s\n", static_cast<int>(level), module,
               static_cast<int>(length), message);
}

TEST(FatalDeathTest, FatalIgnoresTheFilterReachesTheCallbackAndAborts) {
  // In this style the child runs the test binary afresh instead of continuing from a fork, which
  // matters once other threads exist. The configuration changes below happen in the child only and
  // need no restoring.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        easel::g_config.logCallback = &print_to_stderr;
        easel::g_config.logLevel = 100;
        const easel::Module gpu{"easel::gpu"};
        gpu.fatal("device {} gone", 3);
      },
      "level=4 module=easel::gpu message=device 3 gone");
}

// What the seam's handler throws in these tests.
struct FatalSeen {
  // Both members own their text, because the arguments may no longer exist when the exception is
  // caught.
  std::string module;
  std::string message;
};

void throw_fatal(const char* module, std::string_view message) { throw FatalSeen{module, std::string(message)}; }
void return_from_fatal(const char*, std::string_view) {}

TEST_F(LogTest, ATestsFatalHandlerTakesOverAfterTheFatalLine) {
  easel::set_fatal_handler_for_testing(&throw_fatal);
  const easel::Module gx{"easel::gx"};
  try {
    gx.fatal("size {} > {}", 4096, 3840);
    // Reached only if fatal() came back to its caller, which it must not do.
    ADD_FAILURE() << "fatal returned";
  } catch (const FatalSeen& seen) {
    EXPECT_EQ(seen.module, "easel::gx");
    EXPECT_EQ(seen.message, "size 4096 > 3840");
  }
  // The handler is removed before the ASSERT_EQ below, which would leave the test early on failure
  // and keep it installed for later tests.
  easel::set_fatal_handler_for_testing(nullptr);
  ASSERT_EQ(LogCapture::lines().size(), 1u);
  EXPECT_EQ(LogCapture::lines()[0].level, EASEL_LOG_FATAL);
  EXPECT_EQ(LogCapture::lines()[0].message, "size 4096 > 3840");
}

TEST(FatalDeathTest, AHandlerThatReturnsStillEndsTheProgram) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        easel::g_config.logCallback = &print_to_stderr;
        easel::set_fatal_handler_for_testing(&return_from_fatal);
        Log.fatal("still {}", "fatal");
      },
      "message=still fatal");
}

}  // namespace
