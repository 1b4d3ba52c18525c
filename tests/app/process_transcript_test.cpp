// The process transcript, run in child processes on real files in a temporary
// user-data folder and on real pipes.
#include "runtime/app/process_transcript.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "runtime/app/build_fingerprint.h"
#include "runtime/app/process_transcript_testing.h"
#include "runtime/app/run_log_directory.h"
#include "runtime/app/runtime_hooks.h"
#include "runtime/config/runtime_config_file.h"
#include "runtime/cpu/fatal.h"
#include "tests/config/config_test_support.h"

namespace {
using namespace config_test;

// Every test gets its own user-data folder (HOME and XDG inside it). The
// children start afresh ("threadsafe" death tests run the test again in a new
// process): a forked one would inherit folders the parent may have cached
// from an earlier test. The folder's name reaches the new process through
// the environment.
class TranscriptTest : public ::testing::Test {
 protected:
  static constexpr const char* kRootVariable = "FERROWICK_TRANSCRIPT_TEST_ROOT";

  void SetUp() override {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    if (const char* inherited = std::getenv(kRootVariable)) {
      // The program's own temporary home (if any) has moved HOME again in
      // the child: point it back at the parent's folder.
      root = inherited;
      UseHomeIn(environment, root);
    } else {
      temp.emplace();
      root = temp->path();
      environment.Set(kRootVariable, root.string());
      UseHomeIn(environment, root);
      environment.Set("GLOAM_NO_POPUP", "1");
    }
  }

  // The one "console.log" the child left.
  fs::path ConsoleLog() const {
    std::vector<fs::path> found;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
      if (entry.path().filename() == "console.log") found.push_back(entry.path());
    }
    EXPECT_EQ(found.size(), 1u);
    return found.empty() ? fs::path() : found.front();
  }

  std::optional<TempFolder> temp;
  fs::path root;
  ScopedEnvironment environment;
};

const std::regex kFirstLinesPattern(
    "\\[runtime\\] Ferrowick ([^\n]*)\n"
    "\\[runtime\\] process transcript started\n"
    "\\[runtime\\] pid=[0-9]+\n"
    "\\[runtime\\] argv=([^\n]*)\n");
constexpr std::string_view kEndLine = "\n[runtime] process transcript ended\n";

struct Transcript {
  std::string version;
  std::string argv;
  std::string body;  // between the first lines and the end line
  bool ended = false;
};

Transcript Parse(const std::string& text) {
  Transcript transcript;
  std::smatch match;
  if (!std::regex_search(text, match, kFirstLinesPattern, std::regex_constants::match_continuous)) {
    ADD_FAILURE() << "no first lines in:\n" << text;
    return transcript;
  }
  transcript.version = match[1];
  transcript.argv = match[2];
  transcript.body = text.substr(match.length(0));
  transcript.ended = transcript.body.size() >= kEndLine.size() &&
                     transcript.body.compare(transcript.body.size() - kEndLine.size(), kEndLine.size(), kEndLine) == 0;
  if (transcript.ended) transcript.body.resize(transcript.body.size() - kEndLine.size());
  return transcript;
}

char kProgram[] = "ferrowick";
char kFirstArgument[] = "--one";
char kSecondArgument[] = "two words";
char* kArguments[] = {kProgram, kFirstArgument, kSecondArgument, nullptr};

struct VersionCase {
  const char* name;
  std::optional<std::string> fingerprint;
  const char* version;
};

class TranscriptVersionTest : public TranscriptTest, public testing::WithParamInterface<VersionCase> {};

// A child that writes to both streams and then leaves through exit(2) after
// recording that code: the transcript holds the four lines, both streams'
// bytes and the exit handler's lines, and still ends with its closing line.
TEST_P(TranscriptVersionTest, FirstLinesBothStreamsAndTheEndAtExit) {
  const VersionCase& c = GetParam();
  const fs::path installFolder = root / "install";
  fs::create_directories(installFolder);
  if (c.fingerprint) WriteFile(installFolder / "build-fingerprint.json", *c.fingerprint);
  EXPECT_EXIT(
      {
        InstallRuntimeHooks();
        SetBuildFingerprintFolderForTesting(installFolder);
        InitializeProcessTranscript(3, kArguments);
        InitializeProcessTranscript(1, kArguments);  // once per process
        InstallFatalHandlers();
        std::fputs("to standard output\n", stdout);
        std::cerr << "to standard error\n";
        SetRuntimeExitCode(2);
        std::exit(2);
      },
      testing::ExitedWithCode(2),
      "^to standard error\n\\[runtime\\] \\[qlnsweep\\] fatal the runtime exited with an error: [^\n]*\n"
      "\\[runtime\\] crash artifacts written to [^\n]*crash_exitcode\\.txt\n$");

  const fs::path log = ConsoleLog();
  const Transcript transcript = Parse(ReadFile(log));
  EXPECT_EQ(transcript.version, c.version);
  EXPECT_EQ(transcript.argv, "ferrowick --one two words");
  EXPECT_TRUE(transcript.ended);
  // The two pumps' chunks interleave in arrival order; each arrives whole.
  EXPECT_NE(transcript.body.find("to standard output\n"), std::string::npos) << transcript.body;
  const size_t error = transcript.body.find("to standard error\n");
  const size_t exitHandler = transcript.body.find("[runtime] [qlnsweep] fatal the runtime exited with an error");
  ASSERT_NE(error, std::string::npos) << transcript.body;
  EXPECT_LT(error, exitHandler) << transcript.body;
  EXPECT_NE(transcript.body.find("crash_exitcode.txt\n", exitHandler), std::string::npos) << transcript.body;
  // The exit handler's report went to the same run folder.
  EXPECT_TRUE(fs::exists(log.parent_path() / "crash_exitcode.txt"));
}

INSTANTIATE_TEST_SUITE_P(
    Fingerprints, TranscriptVersionTest,
    testing::Values(VersionCase{"VersionFromTheFingerprint",
                                "{\n  \"Channel\": \"stable\",\n  \"SetupVersion\": \"2.3.1-rc4\",\n  \"Hash\": \"ab\"\n}\n",
                                "2.3.1-rc4"},
                    VersionCase{"NoFingerprint", std::nullopt, "version unknown"},
                    VersionCase{"FingerprintWithoutTheKey", "{\"Version\": \"2.3.1\"}", "version unknown"},
                    VersionCase{"FingerprintWithAnUnquotedValue", "{\"SetupVersion\": 231}", "version unknown"}),
    [](const testing::TestParamInfo<VersionCase>& param) { return std::string(param.param.name); });

// A program whose standard output already went to a file: the file gets every
// byte through the echo, unchanged (no line-end conversion), and so does the
// transcript.
TEST_F(TranscriptTest, RedirectedStandardOutputGetsTheSameBytes) {
  const fs::path redirected = root / "stdout.bin";
  constexpr char kBytes[] = "line one\r\nbinary \0\x01\xFF end\nlast line without end";
  const std::string bytes(kBytes, sizeof kBytes - 1);
  EXPECT_EXIT(
      {
        std::fflush(stdout);  // what the test runner printed belongs to the old target
        const int file = open(redirected.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(file, STDOUT_FILENO);
        close(file);
        InitializeProcessTranscript(1, kArguments);
        std::fwrite(bytes.data(), 1, 20, stdout);
        std::cout.write(bytes.data() + 20, static_cast<std::streamsize>(bytes.size() - 20));
        ShutdownProcessTranscript();
        std::_Exit(0);
      },
      testing::ExitedWithCode(0), "^$");
  EXPECT_EQ(ReadFile(redirected), bytes);
  const Transcript transcript = Parse(ReadFile(ConsoleLog()));
  EXPECT_EQ(transcript.body, bytes);
  EXPECT_TRUE(transcript.ended);
  EXPECT_EQ(transcript.argv, "ferrowick");
}

// Standard output is a pipe whose reader is gone: the echo fails, nothing is
// killed, the file still gets the chunk.
TEST_F(TranscriptTest, ClosedEchoPipeStopsOnlyTheEcho) {
  EXPECT_EXIT(
      {
        int ends[2];
        std::fflush(stdout);
        if (pipe(ends) != 0) std::_Exit(3);
        dup2(ends[1], STDOUT_FILENO);
        close(ends[0]);
        close(ends[1]);
        InitializeProcessTranscript(1, kArguments);
        std::fputs("a chunk nobody reads on the console\n", stdout);
        ShutdownProcessTranscript();
        std::fputs("written after the end, still alive\n", stdout);
        std::fputs("survived\n", stderr);
        std::_Exit(0);
      },
      testing::ExitedWithCode(0), "^survived\n$");
  const Transcript transcript = Parse(ReadFile(ConsoleLog()));
  EXPECT_EQ(transcript.body, "a chunk nobody reads on the console\n");
  EXPECT_TRUE(transcript.ended);
}

// A process started with standard output closed: the transcript file must not
// take its number, and the end must not wait for a pipe end left in its place.
TEST_F(TranscriptTest, ClosedStandardOutputNeitherCapturesTheFileNorHangsTheEnd) {
  EXPECT_EXIT(
      {
        std::fflush(stdout);
        close(STDOUT_FILENO);
        InitializeProcessTranscript(1, kArguments);
        std::fputs("into the transcript only\n", stdout);
        ShutdownProcessTranscript();
        std::fputs("ended\n", stderr);
        std::_Exit(0);
      },
      testing::ExitedWithCode(0), "^ended\n$");
  const Transcript transcript = Parse(ReadFile(ConsoleLog()));
  EXPECT_EQ(transcript.body, "into the transcript only\n");
  EXPECT_TRUE(transcript.ended);
}

// "console.log" cannot be created ("Logs" is a file): no transcript, the
// streams stay as they were, the process goes on.
TEST_F(TranscriptTest, NoTranscriptWithoutAFile) {
  EXPECT_EXIT(
      {
        WriteFile(RuntimeConfigFile::ApplicationDataDirectory() / "Logs", "not a folder");
        InitializeProcessTranscript(1, kArguments);
        std::fputs("still on standard error\n", stderr);
        ShutdownProcessTranscript();
        std::_Exit(0);
      },
      testing::ExitedWithCode(0), "^still on standard error\n$");
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    EXPECT_NE(entry.path().filename(), "console.log");
  }
}

// No descriptor left for the pipes: the streams are put back, the file keeps
// its four first lines and is closed, the process goes on.
TEST_F(TranscriptTest, PipeThatCannotBeInstalledLeavesTheFirstLinesOnly) {
  EXPECT_EXIT(
      {
        (void)GetRunLogDirectory();
        // UBSan checks a stream's type on its first flush through a pipe of
        // its own, which the limit below would refuse; check them now.
        std::cout.flush();
        std::cerr.flush();
        std::clog.flush();
        // Room for exactly three more descriptors: the file and the two saved
        // streams. The first pipe then fails.
        std::vector<int> free;
        for (int fd = 3; free.size() < 3; ++fd) {
          if (fcntl(fd, F_GETFD) == -1) free.push_back(fd);
        }
        rlimit limit{};
        getrlimit(RLIMIT_NOFILE, &limit);
        limit.rlim_cur = static_cast<rlim_t>(free.back() + 1);
        setrlimit(RLIMIT_NOFILE, &limit);
        InitializeProcessTranscript(1, kArguments);
        std::fputs("standard error as before\n", stderr);
        ShutdownProcessTranscript();
        std::_Exit(0);
      },
      testing::ExitedWithCode(0), "^standard error as before\n$");
  const Transcript transcript = Parse(ReadFile(ConsoleLog()));
  EXPECT_EQ(transcript.body, "");
  EXPECT_FALSE(transcript.ended);
}

// A crash report written before the transcript starts goes to the run folder
// the transcript then uses.
TEST_F(TranscriptTest, EarlyCrashReportLandsInTheRunFolder) {
  EXPECT_EXIT(
      {
        InstallRuntimeHooks();
        RuntimeCrash::WriteCrashArtifacts("early", "before the transcript", nullptr);
        InitializeProcessTranscript(1, kArguments);
        ShutdownProcessTranscript();
        std::_Exit(0);
      },
      testing::ExitedWithCode(0), "crash artifacts written to [^\n]*crash_early\\.txt\n$");
  const fs::path folder = ConsoleLog().parent_path();
  EXPECT_EQ(folder.parent_path().filename(), "Logs");
  EXPECT_TRUE(std::regex_match(folder.filename().string(), std::regex("base_[0-9]{10,}_pid[0-9]+")))
      << folder;
  EXPECT_NE(ReadFile(folder / "crash_early.txt").find("[runtime] details: before the transcript\n"),
            std::string::npos);
}

TEST(BuildFingerprint, VersionTextBetweenTheFirstQuotesAfterTheKey) {
  struct Case {
    const char* name;
    std::string bytes;
    std::optional<std::string> version;
  };
  const Case cases[] = {
      {"plain", "{\"SetupVersion\":\"1.0.0\"}", "1.0.0"},
      {"spaces and lines around", "{\n\t\"SetupVersion\" :\n  \"1.2 beta\" ,\n}", "1.2 beta"},
      {"first occurrence wins", "{\"SetupVersion\": \"a\", \"SetupVersion\": \"b\"}", "a"},
      {"no key", "{\"Version\": \"1.0\"}", std::nullopt},
      {"key without quotes", "{SetupVersion: \"1.0\"}", std::nullopt},
      {"no colon", "{\"SetupVersion\"}", std::nullopt},
      {"no opening quote", "{\"SetupVersion\": 10}", std::nullopt},
      {"no closing quote", "{\"SetupVersion\": \"1.0", std::nullopt},
      {"empty value", "{\"SetupVersion\": \"\"}", std::nullopt},
      {"empty file", "", std::nullopt},
      // Only the marks count: the next quoted text after the colon, whatever it is.
      {"number then another string", "{\"SetupVersion\": 7, \"Next\": 1}", "Next"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ParseBuildFingerprintVersion(c.bytes), c.version);
  }
}
}  // namespace
