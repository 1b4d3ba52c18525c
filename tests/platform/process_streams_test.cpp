/*
 * Checks the thin layer over system descriptors: pipes, duplicates, files opened for writing and
 * the swapping of a standard stream, with -1 standing for a closed or failed descriptor. Tests
 * that only use descriptors of their own run in the test program. Those that close or replace
 * standard streams or change how SIGPIPE is handled run inside EXPECT_EXIT, so the change ends
 * with the child process. Such a child reports by its exit code, with a different non-zero number
 * for each step that can fail.
 */
#include "platform/process_streams.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>

namespace {
namespace fs = std::filesystem;

// The close-on-exec flag: a descriptor that carries it is closed when the process starts another
// program. A pipe end inherited by such a program would keep the pipe open after its owner closed
// it.
bool ClosedInStartedPrograms(int descriptor) { return (fcntl(descriptor, F_GETFD) & FD_CLOEXEC) != 0; }

TEST(ProcessStreamsTest, PipeCarriesBytesBothWays) {
  platform::PipeEnds ends;
  ASSERT_TRUE(platform::CreatePipe(ends, 8192).ok());
  EXPECT_TRUE(ClosedInStartedPrograms(ends.readEnd));
  EXPECT_TRUE(ClosedInStartedPrograms(ends.writeEnd));
  EXPECT_EQ(platform::WriteDescriptor(ends.writeEnd, "abc", 3), 3);
  // The write end must go before the last read. While it is open an empty pipe makes the reader
  // wait; once it is closed the same read returns 0. Closing also sets the caller's variable to
  // -1, which makes the repeated close below harmless.
  platform::CloseDescriptor(ends.writeEnd);
  EXPECT_EQ(ends.writeEnd, -1);
  char buffer[8] = {};
  EXPECT_EQ(platform::ReadDescriptor(ends.readEnd, buffer, sizeof buffer), 3);
  EXPECT_EQ(std::string(buffer, 3), "abc");
  EXPECT_EQ(platform::ReadDescriptor(ends.readEnd, buffer, sizeof buffer), 0);  // the end of the stream
  platform::CloseDescriptor(ends.readEnd);
  platform::CloseDescriptor(ends.readEnd);  // a second close of -1 does nothing
}

// With the standard streams closed, new descriptors would take their numbers;
// the pipe ends, duplicates and files made here never do.
TEST(ProcessStreamsDeathTest, NothingTakesAStandardStreamsNumber) {
  // The system hands out the lowest free number, so with 0 and 1 closed a plain pipe would take
  // both. Each new descriptor must be above 2. The last checks show that standard output is still
  // closed, since duplicating it fails, and that duplicating -1 fails too. The file is removed
  // while open, which leaves its descriptor valid.
  EXPECT_EXIT(
      {
        close(STDIN_FILENO);
        close(STDOUT_FILENO);
        platform::PipeEnds ends;
        if (!platform::CreatePipe(ends, 8192)) std::_Exit(2);
        const fs::path file = fs::temp_directory_path() / ("ferrowick_streams_" + std::to_string(getpid()));
        const int written = platform::CreateFileForWriting(file);
        fs::remove(file);
        const int duplicate = platform::DuplicateDescriptor(STDERR_FILENO);
        const bool above = ends.readEnd > 2 && ends.writeEnd > 2 && written > 2 && duplicate > 2;
        std::_Exit(above && platform::DuplicateDescriptor(STDOUT_FILENO) == -1 &&
                           platform::DuplicateDescriptor(-1) == -1
                       ? 0
                       : 3);
      },
      testing::ExitedWithCode(0), "");
}

TEST(ProcessStreamsTest, FileForWritingIsTruncated) {
  const fs::path file =
      fs::temp_directory_path() / ("ferrowick_streams_" + std::to_string(std::random_device{}()) + ".txt");
  {
    std::FILE* old = std::fopen(file.c_str(), "wb");
    ASSERT_NE(old, nullptr);
    // Longer than the three bytes written later: without truncation the file would keep its old
    // length and the size check would fail.
    std::fputs("old contents, longer than the new", old);
    std::fclose(old);
  }
  int descriptor = platform::CreateFileForWriting(file);
  ASSERT_GE(descriptor, 3);
  EXPECT_TRUE(ClosedInStartedPrograms(descriptor));
  EXPECT_EQ(platform::WriteDescriptor(descriptor, "new", 3), 3);
  platform::CloseDescriptor(descriptor);
  EXPECT_EQ(fs::file_size(file), 3u);
  fs::remove(file);
  // A missing parent folder is not created; the call fails with -1.
  EXPECT_EQ(platform::CreateFileForWriting(fs::temp_directory_path() / "no such folder" / "x"), -1);
}

// A standard stream's place taken by a pipe and given back.
TEST(ProcessStreamsDeathTest, ReplaceAStandardStream) {
  // The duplicate keeps the real stderr reachable while descriptor 2 leads into the pipe. The
  // flush comes before the swap back so that the text cannot end up in the restored stream. Its 14
  // bytes fit in the pipe, so the write does not wait although nobody reads yet. The text read
  // back is then printed to the restored stderr, where the pattern finds it. Replacing with -1
  // must fail, and exit code 5 would mean it did not.
  EXPECT_EXIT(
      {
        platform::PipeEnds ends;
        if (!platform::CreatePipe(ends, 8192)) std::_Exit(2);
        int saved = platform::DuplicateDescriptor(STDERR_FILENO);
        if (!platform::ReplaceDescriptor(ends.writeEnd, STDERR_FILENO)) std::_Exit(3);
        std::fputs("into the pipe\n", stderr);
        std::fflush(stderr);
        if (!platform::ReplaceDescriptor(saved, STDERR_FILENO)) std::_Exit(4);
        platform::CloseDescriptor(ends.writeEnd);
        char buffer[64] = {};
        const long got = platform::ReadDescriptor(ends.readEnd, buffer, sizeof buffer);
        std::fprintf(stderr, "read back: %.*s", static_cast<int>(got), buffer);
        std::_Exit(platform::ReplaceDescriptor(-1, STDERR_FILENO).ok() ? 5 : 0);
      },
      testing::ExitedWithCode(0), "^read back: into the pipe\n$");
}

// A pipe nobody reads: with broken-pipe signals ignored the write fails and
// the process lives on.
TEST(ProcessStreamsDeathTest, WriteToAPipeNobodyReads) {
  // Closing the read end first leaves a pipe with no reader, so one byte is enough to raise the
  // broken pipe. The signal is ignored only in this child, and the second child sets the default
  // action itself because it inherits whatever the test program had. There, reaching exit code 3
  // would mean that the write returned.
  EXPECT_EXIT(
      {
        platform::IgnoreBrokenPipeSignal();
        platform::PipeEnds ends;
        if (!platform::CreatePipe(ends, 8192)) std::_Exit(2);
        platform::CloseDescriptor(ends.readEnd);
        const long written = platform::WriteDescriptor(ends.writeEnd, "x", 1);
        std::_Exit(written == -1 ? 0 : 3);
      },
      testing::ExitedWithCode(0), "");
  // Without it the same write ends the process.
  EXPECT_EXIT(
      {
        std::signal(SIGPIPE, SIG_DFL);
        platform::PipeEnds ends;
        if (!platform::CreatePipe(ends, 8192)) std::_Exit(2);
        platform::CloseDescriptor(ends.readEnd);
        (void)platform::WriteDescriptor(ends.writeEnd, "x", 1);
        std::_Exit(3);
      },
      testing::KilledBySignal(SIGPIPE), "");
}
}  // namespace
