// The determinism hashes: the settings from the two variables, the hash
// lines and memory images over real guest memory, and files in a temp folder.
#include "runtime/netplay/det_hash.h"

#include <gtest/gtest.h>
#include <xxhash.h>

#include <cstring>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "runtime/config/runtime_config_file.h"
#include "runtime/cpu/det_clock.h"
#include "runtime/cpu/memory.h"
#include "tests/config/config_test_support.h"

namespace {
using namespace config_test;

std::string ReadText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Copies the mapped bytes as they lie in host memory, with no byte swapping, so a hash of the copy
// can be compared with one taken over guest memory directly. The whole range must be mapped,
// because the pointer is used without a check.
std::vector<uint8_t> GuestBytes(uint32_t base, uint64_t size) {
  const uint8_t* at = Memory::GetPointer(base, size);
  return std::vector<uint8_t>(at, at + size);
}

// Pads to a fixed 16 digits, so 7 becomes "0000000000000007"; the buffer's 17th byte holds the
// terminator.
std::string Hex16(uint64_t value) {
  char text[17];
  std::snprintf(text, sizeof(text), "%016llx", static_cast<unsigned long long>(value));
  return text;
}

// Guest memory is mapped once per process, with the layout a test needs.
class DetHashFiles : public testing::Test {
 protected:
  // The clock is global to the process, so it is cleared before and after each test to keep one
  // test's time out of the next one's hash lines.
  void SetUp() override { DetClock::detail::g_now.store(0); }
  void TearDown() override { DetClock::detail::g_now.store(0); }

  // Runs `body` in a fresh copy of this program (this test alone): guest
  // memory is mapped once per process, with the layout of the first test
  // that mapped it, and the environment is read at the first retrace. Its
  // expectations fail this test.
  template <typename Body>
  static void InFreshProcess(Body body) {
    const std::string style = GTEST_FLAG_GET(death_test_style);
    // The "fast" style only forks, and the child would inherit guest memory that an earlier test
    // had mapped. "threadsafe" starts the program again and runs this test from the beginning,
    // SetUp included. Tests using this helper therefore sit on DetHashFiles: the SetUp of
    // DetHashTest would map the default layout before `body` could choose its own.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // A failed expectation in the child is recorded only there, so the exit code carries it back:
    // 1 if anything failed, 0 otherwise. An ASSERT that leaves `body` early still reaches this
    // check. _Exit flushes no streams, hence the two explicit flushes that keep the child's
    // failure messages.
    EXPECT_EXIT(
        {
          body();
          std::fflush(stdout);
          std::fflush(stderr);
          std::_Exit(testing::Test::HasFailure() ? 1 : 0);
        },
        testing::ExitedWithCode(0), "");
    // The flag is global to the process, so the caller's style is put back for later death tests.
    GTEST_FLAG_SET(death_test_style, style);
  }

  // With only MEM1 mapped (as much of it as `mem1Size`), MEM2 hashes as 0
  // and has no image; so does a MEM1 shorter than the hashed range.
  void ExpectUnmappedRegionsSkipped(uint64_t mem1Size) {
    InFreshProcess([this, mem1Size] { ExpectUnmappedRegionsSkippedHere(mem1Size); });
  }
  void ExpectUnmappedRegionsSkippedHere(uint64_t mem1Size) {
    Memory::Init(mem1Size);
    // MEM1 counts only when the full hashed range is there: kMem1Size itself passes, one byte less
    // does not.
    const bool mem1Mapped = mem1Size >= DetHash::kMem1Size;
    const DetHash::MemoryHashes hashes = DetHash::HashGuestMemory();
    EXPECT_EQ(hashes.mem2, 0u);
    const std::vector<uint8_t> zeros(DetHash::kMem1Size, 0);
    // Freshly mapped MEM1 is expected to be all zero bytes, so its hash is the XXH3 of that many
    // zeros; the plain 0 stands for a region that is not mapped.
    EXPECT_EQ(hashes.mem1, mem1Mapped ? XXH3_64bits(zeros.data(), zeros.size()) : 0);

    const fs::path folder = temp_ / "images";
    DetHash::Recorder recorder({.hashPath = {}, .interval = 60, .dumps = {0}, .dumpFolder = folder});
    testing::internal::CaptureStderr();
    recorder.OnRetrace(0);
    // The line is expected even with a short MEM1, when neither region yields an image: a skipped
    // region is not a failed write.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "[runtime] determinism diagnostics: memory images at retrace 0\n");
    EXPECT_EQ(fs::exists(folder / "mem_r0_mem1.bin"), mem1Mapped);
    EXPECT_FALSE(fs::exists(folder / "mem_r0_mem2.bin"));
  }

  void EnvironmentSwitchesItOn();

  // The child process builds its own fixture, so checks on files it writes belong inside the body,
  // not after InFreshProcess.
  TempFolder temp_;
};

class DetHashTest : public DetHashFiles {
 protected:
  void SetUp() override {
    // This override replaces the base version, so the clock reset has to be called explicitly.
    DetHashFiles::SetUp();
    Memory::Init(Memory::Config::WiiDefaults());
  }
};

TEST(DetHashSettings, TheHashVariableIsAPathWithAnOptionalInterval) {
  const fs::path appData = "/home/player/Ferrowick";
  struct Case {
    const char* name;
    const char* text;
    fs::path path;
    uint32_t interval;
  };
  // Together the rows fix one rule: the text after the last colon is an interval only if that
  // colon is at position 2 or later and is followed by nothing but digits that fit 32 bits.
  // Otherwise the whole text is the path and the interval is 60. So "ab:7" splits into "ab" and 7,
  // while "a:7" stays whole.
  const Case cases[] = {
      {"a drive-letter path keeps its colon", "C:\\hashes.txt", appData / "C:\\hashes.txt", 60},
      {"a relative path lies in the user-data folder", "hashes.txt:30", appData / "hashes.txt", 30},
      {"an interval of 0 means every retrace", "hashes.txt:0", appData / "hashes.txt", 1},
      {"a non-digit after the colon makes it part of the path", "hashes.txt:3x", appData / "hashes.txt:3x", 60},
      {"a trailing colon is part of the path", "hashes.txt:", appData / "hashes.txt:", 60},
      {"an absolute path stays where it is", "/var/tmp/run/h.txt:5", "/var/tmp/run/h.txt", 5},
      {"a colon at position 1 is not an interval", "a:7", appData / "a:7", 60},
      {"a colon at position 2 is", "ab:7", appData / "ab", 7},
      {"only the last colon counts", "x:1:2", appData / "x:1", 2},
      {"the largest 32-bit interval", "h.txt:4294967295", appData / "h.txt", 4294967295u},
      {"an interval past 32 bits is no interval", "h.txt:4294967296", appData / "h.txt:4294967296", 60},
  };
  for (const Case& c : cases) {
    const DetHash::Settings settings = DetHash::ParseSettings(c.text, "", appData);
    EXPECT_EQ(settings.hashPath, c.path) << c.name;
    EXPECT_EQ(settings.interval, c.interval) << c.name;
    // For "/var/tmp/run/h.txt:5" this is "/var/tmp/run"; for the relative names it is the
    // user-data folder itself.
    EXPECT_EQ(settings.dumpFolder, c.path.parent_path()) << c.name << ": images go beside the hash file";
  }
  const DetHash::Settings none = DetHash::ParseSettings("", "3", appData);
  EXPECT_TRUE(none.hashPath.empty());
  EXPECT_EQ(none.dumpFolder, appData / "Logs") << "without a hash file images go to the log folder";
}

TEST(DetHashSettings, TheDumpVariableIsAListOfRetraces) {
  struct Case {
    const char* name;
    const char* text;
    std::set<uint32_t> dumps;
  };
  // Reading stops at the first item that is not a valid number and keeps what came before it:
  // "9,99999999999,4" gives only 9, and the 4 is never reached.
  const Case cases[] = {
      {"comma-separated", "100,200", {100, 200}},
      {"a semicolon ends the list", "100;200", {100}},
      {"unset", "", {}},
      {"not a number", "x", {}},
      {"a second comma ends the list", "7,,8", {7}},
      {"a trailing comma is fine", "1,2,", {1, 2}},
      {"repeats count once", "5,3,5", {3, 5}},
      {"spaces before a number are skipped", " 4, 6", {4, 6}},
      {"a number past 32 bits ends the list", "9,99999999999,4", {9}},
      {"a sign is not a number", "-3", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(DetHash::ParseSettings("", c.text, "/data").dumps, c.dumps) << c.name;
}

// Retrace 0 is a multiple of every interval, so the first line comes at once;
// the file is created with its folders and truncated when first opened.
TEST_F(DetHashTest, HashLinesComeEveryNthRetraceWithTheClockAndBothRegions) {
  const fs::path path = temp_ / "deep" / "er" / "hashes.txt";
  fs::create_directories(path.parent_path());
  // The whole file is compared below, so this line would show up if the recorder appended instead
  // of truncating.
  std::ofstream(path) << "an earlier run\n";

  Memory::Write32(0x80001000, 0xDEADBEEF);
  // 0x93FFFFFC plus 4 is 0x94000000, which is 64 MiB above the MEM2 base.
  Memory::Write32(0x93FFFFFC, 0x01020304);  // the last word of the hashed MEM2
  // Both expected hashes are taken after the writes above. Nothing changes guest memory during the
  // loop, so every hash line ends in the same pair.
  const uint64_t mem1 = XXH3_64bits(GuestBytes(DetHash::kMem1Base, DetHash::kMem1Size).data(), DetHash::kMem1Size);
  const uint64_t mem2 = XXH3_64bits(GuestBytes(DetHash::kMem2Base, DetHash::kMem2Size).data(), DetHash::kMem2Size);

  DetHash::Recorder recorder({.hashPath = path, .interval = 3, .dumps = {}, .dumpFolder = temp_.path()});
  for (uint32_t retrace = 0; retrace < 8; ++retrace) {
    // The clock differs from the retrace number, so swapped columns would be noticed: retrace 3
    // must give "3 3007".
    DetClock::detail::g_now.store(1000 * retrace + 7);
    recorder.OnRetrace(retrace);
  }
  const std::string tail = " " + Hex16(mem1) + " " + Hex16(mem2) + "\n";
  // The recorder is still alive here, so its lines must reach the file without waiting for its
  // destructor.
  EXPECT_EQ(ReadText(path), "0 7" + tail + "3 3007" + tail + "6 6007" + tail);
  EXPECT_EQ(Hex16(0xABCDEF0123456789ull), "abcdef0123456789") << "lower-case digits";
  EXPECT_EQ(std::set<fs::path>({path}), std::set<fs::path>(fs::directory_iterator(path.parent_path()), {}))
      << "no images without dump retraces";
}

TEST_F(DetHashTest, TheHashesFollowGuestMemory) {
  const DetHash::MemoryHashes before = DetHash::HashGuestMemory();
  // This is 32 MiB into MEM2, inside the hashed range. The test relies on the byte being 0
  // beforehand, since writing 0 back must restore the first hash.
  Memory::Write8(0x90000000 + 0x2000000, 1);
  const DetHash::MemoryHashes changed = DetHash::HashGuestMemory();
  EXPECT_EQ(changed.mem1, before.mem1);
  EXPECT_NE(changed.mem2, before.mem2);
  Memory::Write8(0x90000000 + 0x2000000, 0);
  EXPECT_EQ(DetHash::HashGuestMemory().mem2, before.mem2) << "the same bytes hash the same";

  Memory::Write8(0x94000000, 1);  // past the hashed 64 MiB of MEM2
  EXPECT_EQ(DetHash::HashGuestMemory().mem2, before.mem2);
}

TEST_F(DetHashFiles, WithoutMem2ItHashesAsZeroAndHasNoImage) { ExpectUnmappedRegionsSkipped(DetHash::kMem1Size); }

// 0x100000 is 1 MiB, well below the hashed MEM1 range, so both regions hash as 0 and no image is
// written.
TEST_F(DetHashFiles, AShortMem1CountsAsNotMapped) { ExpectUnmappedRegionsSkipped(0x100000); }

TEST_F(DetHashTest, DumpRetracesWriteRawImagesOfBothRegions) {
  Memory::Write32(0x80000000, 0x11223344);
  Memory::Write32(0x817FFFFC, 0x55667788);
  Memory::Write32(0x90000010, 0xCAFEF00D);
  const fs::path folder = temp_ / "Logs";
  // Retrace 40 is never reached by the loop, so only the images of retrace 2 may exist.
  DetHash::Recorder recorder({.hashPath = {}, .interval = 60, .dumps = {2, 40}, .dumpFolder = folder});

  testing::internal::CaptureStderr();
  for (uint32_t retrace = 0; retrace < 3; ++retrace) recorder.OnRetrace(retrace);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "[runtime] determinism diagnostics: memory images at retrace 2\n");

  EXPECT_EQ(std::set<fs::path>({folder / "mem_r2_mem1.bin", folder / "mem_r2_mem2.bin"}),
            std::set<fs::path>(fs::directory_iterator(folder), {}));
  const std::string mem1 = ReadText(folder / "mem_r2_mem1.bin");
  const std::string mem2 = ReadText(folder / "mem_r2_mem2.bin");
  // The sizes are asserted first because the substr calls below throw if an image is shorter than
  // their offset.
  ASSERT_EQ(mem1.size(), DetHash::kMem1Size);
  ASSERT_EQ(mem2.size(), DetHash::kMem2Size);
  // The words written above contain no zero byte; comparing with a C string would otherwise stop
  // at it.
  EXPECT_EQ(mem1.substr(0, 4), "\x11\x22\x33\x44") << "guest byte order";
  EXPECT_EQ(mem1.substr(DetHash::kMem1Size - 4), "\x55\x66\x77\x88");
  EXPECT_EQ(mem2.substr(0x10, 4), "\xCA\xFE\xF0\x0D");
}

// Diagnostics never stop the game; what could not be written is said once
// and no partial file is left to be mistaken for a whole one.
TEST_F(DetHashTest, WhatCannotBeWrittenIsReportedAndNothingHalfWrittenStays) {
  // A regular file in the middle of the path makes creating folders below it fail whatever the
  // user's permissions.
  std::ofstream(temp_ / "blocker") << "a file where a folder should be";
  const fs::path hashPath = temp_ / "blocker" / "hashes.txt";
  DetHash::Recorder recorder(
      {.hashPath = hashPath, .interval = 1, .dumps = {1}, .dumpFolder = temp_ / "blocker" / "images"});

  testing::internal::CaptureStderr();
  // With an interval of 1 a hash line is due at all three retraces, yet the failed open is
  // reported once. Each image of retrace 1 gets its own line.
  for (uint32_t retrace = 0; retrace < 3; ++retrace) recorder.OnRetrace(retrace);
  const std::string text = testing::internal::GetCapturedStderr();
  const std::string prefix = "[runtime] determinism diagnostics: ";
  const std::string images = RuntimeConfigFile::PathToUtf8(temp_ / "blocker" / "images");
  EXPECT_EQ(text, prefix + "cannot open the hash file " + RuntimeConfigFile::PathToUtf8(hashPath) + "\n" + prefix +
                      "cannot write the memory image " + images + "/mem_r1_mem1.bin\n" + prefix +
                      "cannot write the memory image " + images + "/mem_r1_mem2.bin\n");
  EXPECT_EQ(ReadText(temp_ / "blocker"), "a file where a folder should be");
}

TEST_F(DetHashTest, AnImageThatCannotBeWrittenWholeIsRemoved) {
  // The image's name leads to a device that takes no bytes: the open works,
  // the write does not.
  const fs::path folder = temp_ / "images";
  fs::create_directories(folder);
  fs::create_symlink("/dev/full", folder / "mem_r5_mem2.bin");
  DetHash::Recorder recorder({.hashPath = {}, .interval = 60, .dumps = {5}, .dumpFolder = folder});
  testing::internal::CaptureStderr();
  recorder.OnRetrace(5);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "[runtime] determinism diagnostics: cannot write the memory image " +
                RuntimeConfigFile::PathToUtf8(folder / "mem_r5_mem2.bin") + "\n")
      << "no success line when an image is missing";
  // symlink_status looks at the link itself, whereas exists on the plain path would follow it to
  // the device.
  EXPECT_FALSE(fs::exists(fs::symlink_status(folder / "mem_r5_mem2.bin"))) << "the partial image is gone";
  EXPECT_EQ(fs::file_size(folder / "mem_r5_mem1.bin"), DetHash::kMem1Size) << "the other image is whole";
}

// The environment is read afresh in a process of the test's own.
TEST_F(DetHashFiles, TheEnvironmentSwitchesItOnAtTheFirstRetrace) {
  InFreshProcess([this] { EnvironmentSwitchesItOn(); });
}

void DetHashFiles::EnvironmentSwitchesItOn() {
  ScopedEnvironment environment;
  UseHomeIn(environment, temp_.path());
  environment.Set("HALVQ_DET_HASH", "hashes.txt:2");
  environment.Set("HALVQ_DET_DUMP", "1,");
  Memory::Init(DetHash::kMem1Size);
  const fs::path appData = RuntimeConfigFile::ApplicationDataDirectory();
  // A prefix test: the data folder must lie inside the temp folder. The assert returns before the
  // first retrace, so nothing is written to the real user folder if the redirection did not work.
  ASSERT_EQ(appData.string().rfind(temp_.path().string(), 0), 0u) << appData;

  testing::internal::CaptureStderr();
  for (uint32_t retrace = 0; retrace < 3; ++retrace) DetHash::OnRetrace(retrace);
  // The "1 dump(s)" counts dump retraces, not image files.
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "[runtime] determinism diagnostics: hashes every 2 retraces to " +
                RuntimeConfigFile::PathToUtf8(appData / "hashes.txt") +
                ", 1 dump(s)\n"
                "[runtime] determinism diagnostics: memory images at retrace 1\n");
  std::istringstream lines(ReadText(appData / "hashes.txt"));
  std::string line;
  std::vector<std::string> retraces;
  while (std::getline(lines, line)) retraces.push_back(line.substr(0, line.find(' ')));
  // Retraces 0 to 2 with an interval of 2 leave lines for 0 and 2; only the first column is
  // compared.
  EXPECT_EQ(retraces, (std::vector<std::string>{"0", "2"}));
  EXPECT_TRUE(fs::exists(appData / "mem_r1_mem1.bin"));
  EXPECT_FALSE(fs::exists(appData / "mem_r1_mem2.bin")) << "MEM2 is not mapped";
}

TEST_F(DetHashFiles, WithoutEitherVariableNothingIsLoggedOrWritten) {
  ScopedEnvironment environment;
  UseHomeIn(environment, temp_.path());
  environment.Unset("HALVQ_DET_HASH");
  environment.Set("HALVQ_DET_DUMP", "");
  testing::internal::CaptureStderr();
  // 121 retraces cover 0, 60 and 120, the multiples of the default interval. This calls
  // DetHash::OnRetrace in the test process itself, where the first call settles the settings, so
  // another test calling it here beforehand would decide the outcome.
  for (uint32_t retrace = 0; retrace < 121; ++retrace) DetHash::OnRetrace(retrace);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  std::vector<fs::path> written;
  for (const auto& entry : fs::recursive_directory_iterator(temp_.path())) {
    // Folders may have been created; only regular files count as output.
    if (entry.is_regular_file()) written.push_back(entry.path());
  }
  EXPECT_TRUE(written.empty()) << written.size() << " files, the first " << (written.empty() ? fs::path() : written[0]);
}

}  // namespace
