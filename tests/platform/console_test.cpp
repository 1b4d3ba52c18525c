// Reopening closed output streams, in child processes whose descriptors the
// test closes first.
#include "platform/console.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// The device a closed stream must come back on: the controlling terminal
// when this process has one, else the null device.
dev_t ExpectedDevice() {
  const int tty = ::open("/dev/tty", O_WRONLY | O_NOCTTY);
  struct stat info {};
  if (tty >= 0) {
    ::fstat(tty, &info);
    ::close(tty);
  } else {
    ::stat("/dev/null", &info);
  }
  return info.st_rdev;
}

struct Identity {
  dev_t device;
  ino_t inode;
  bool operator==(const Identity&) const = default;
};
Identity IdentityOf(int descriptor) {
  struct stat info {};
  ::fstat(descriptor, &info);
  return {info.st_dev, info.st_ino};
}

bool IsCharacterDevice(int descriptor, dev_t device) {
  struct stat info {};
  return ::fstat(descriptor, &info) == 0 && S_ISCHR(info.st_mode) && info.st_rdev == device;
}

bool Writable(int descriptor) { return (::fcntl(descriptor, F_GETFL) & O_ACCMODE) != O_RDONLY; }

struct ReopenCase {
  const char* name;
  std::vector<int> closed;
  bool output;
  bool error;
};

class ConsoleReopenTest : public testing::TestWithParam<ReopenCase> {};

// Only the closed streams are reopened, each on its own number, writable, on
// the expected device; an open stream keeps the file it had.
TEST_P(ConsoleReopenTest, ReopensOnlyClosedStreams) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const ReopenCase& c = GetParam();
  EXPECT_EXIT(
      {
        std::fflush(nullptr);
        const Identity output = IdentityOf(STDOUT_FILENO);
        const Identity error = IdentityOf(STDERR_FILENO);
        for (int descriptor : c.closed) ::close(descriptor);
        const platform::ReopenedStreams reopened = platform::ReopenClosedStandardStreams();
        const dev_t device = ExpectedDevice();
        bool ok = reopened.output == c.output && reopened.error == c.error;
        ok = ok && (c.output ? IsCharacterDevice(STDOUT_FILENO, device) && Writable(STDOUT_FILENO)
                             : IdentityOf(STDOUT_FILENO) == output);
        ok = ok && (c.error ? IsCharacterDevice(STDERR_FILENO, device) && Writable(STDERR_FILENO)
                            : IdentityOf(STDERR_FILENO) == error);
        // Nothing was left open besides the streams: the next file takes the
        // lowest free number, which is standard input's when it was closed.
        const int next = ::open("/dev/null", O_RDONLY);
        bool inputClosed = false;
        for (int descriptor : c.closed) inputClosed = inputClosed || descriptor == STDIN_FILENO;
        ok = ok && (inputClosed ? next == STDIN_FILENO : next > STDERR_FILENO);
        std::_Exit(ok ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
}

INSTANTIATE_TEST_SUITE_P(
    Streams, ConsoleReopenTest,
    testing::Values(ReopenCase{"NoneClosed", {}, false, false},
                    ReopenCase{"OutputClosed", {STDOUT_FILENO}, true, false},
                    ReopenCase{"ErrorClosed", {STDERR_FILENO}, false, true},
                    ReopenCase{"BothClosed", {STDOUT_FILENO, STDERR_FILENO}, true, true},
                    ReopenCase{"AllThreeClosed", {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}, true, true}),
    [](const testing::TestParamInfo<ReopenCase>& param) { return std::string(param.param.name); });

}  // namespace
