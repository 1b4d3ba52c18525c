// The drive replacements over a real disc folder, real guest memory and the
// preload thread: reads by file, by absolute offset and the low-level read,
// the drive queries and status polls, and DVDInit itself.
#include "runtime/disc/disc_reads.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "runtime/disc/disc_index.h"
#include "runtime/disc/guest_callback_queue.h"
#include "runtime/disc/runtime_fst.h"
#include "tests/disc/disc_test_support.h"
#include "tests/support/contains_once.h"

namespace {
using namespace disc_test;
using testing::HasSubstr;

// Guest addresses for the request blocks, spaced 0x10000 apart so that a 0x100-byte read cannot
// run into the file info. No body is registered at kCallback by default; tests that need the
// callback to run register one.
constexpr uint32_t kFileInfo = 0x80010000;
constexpr uint32_t kDestination = 0x80020000;
constexpr uint32_t kCallback = 0x80300000;
constexpr uint32_t kDataOffset = 0x100000;  // data.bin in the disc's table

// Puts one 0x100-byte file on the disc whose byte i is 0x10 + i, wrapping at 256: offset 0x20
// holds 0x30 and offset 0xF0 holds 0x00. An expected value therefore shows which file offset it
// came from.
class DiscReads : public DiscTest {
 protected:
  // The base set-up has to run first, because it creates the disc folder that DiscFile and
  // WriteFstBin write into. DVDInit is left to each test, so a test can still change the files or
  // the table before it.
  void SetUp() override {
    DiscTest::SetUp();
    GxNotices().clear();
    data_ = DiscFile("data.bin", Pattern(0x100, 0x10));
    WriteFstBin({{false, "data.bin", kDataOffset, 0x100}});
  }
  // Waiting for the preload thread makes the cache state definite before a test reads, deletes the
  // file or counts reads.
  void Init() {
    DVDInit();
    WaitForReadCachePreloadForTesting();
  }
  // A file info opened on data.bin, its state and size fields dirty.
  void OpenData() {
    // The 0x77 marks let a test tell a field the read wrote from one that merely started at zero:
    // +12 is the state, +32 the transferred size.
    Memory::Write32(kFileInfo + 12, 0x77);
    Memory::Write32(kFileInfo + 32, 0x77);
    // The file is identified by its disc offset at +48, which the read looks up in the published
    // table; +52 holds its length.
    Memory::Write32(kFileInfo + 48, kDataOffset);
    Memory::Write32(kFileInfo + 52, 0x100);
  }
  // Host path of data.bin, for tests that delete the file or read it without going through the
  // guest calls.
  fs::path data_;
};

TEST_F(DiscReads, DVDInitPreparesTheDiscOnce) {
  // Byte 7 lies just behind the six ID letters and the zero at byte 6, so its survival shows where
  // the write of the disc ID stops.
  Memory::Write8(0x80000007, 0x42);
  testing::internal::CaptureStderr();
  Init();
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(Memory::Read32(0x802714BC), 1u);
  EXPECT_EQ(GuestBytes(0x80000000, 8), (std::vector<uint8_t>{'K', 'Q', 'W', 'E', '3', 'J', 0, 0x42}));
  EXPECT_EQ(fsInits_, 1);
  EXPECT_EQ(clears_, 1);
  EXPECT_EQ(Memory::Read32(0x80000038), kFstBase);
  // A second call must change nothing: both counters stay at 1, so neither guest library function
  // is entered again.
  DVDInit();
  EXPECT_EQ(fsInits_, 1);
  EXPECT_EQ(clears_, 1);
}

TEST_F(DiscReads, ASeededGameCodeIsKept) {
  Memory::Write32(0x80000000, 0x5A395851);  // "Z9XQ"
  EXPECT_EQ(CurrentDiscGameCode(), 0x5A395851u);
  // The last byte is now 0, so the seeded word is rejected as a whole and the disc's own code,
  // "KQWE", comes back.
  Memory::Write32(0x80000000, 0x5A395800);
  EXPECT_EQ(CurrentDiscGameCode(), 0x4B515745u) << "not four letters or digits";
}

TEST_F(DiscReads, AReadPastTheEndOfTheFileIsFilledWithZeros) {
  Init();
  OpenData();
  // Drops whatever initialisation recorded, since the check below compares the entire list of
  // notices.
  GxNotices().clear();
  Memory::Write8(kDestination + 0x100, 0xAB);
  // Half of this request lies in the file: 0x80 bytes remain from offset 0x80, and the other 0x80
  // are padding. The state, the size field, the write notice and the callback all treat it as a
  // complete 0x100-byte read.
  EXPECT_EQ(DVD__ReadAsyncPrio_HLE(kFileInfo, kDestination, 0x100, 0x80, kCallback, 2), 1);
  std::vector<uint8_t> expected = Pattern(0x100, 0x10);
  expected.erase(expected.begin(), expected.begin() + 0x80);
  expected.resize(0x100, 0);
  EXPECT_EQ(GuestBytes(kDestination, 0x100), expected);
  EXPECT_EQ(Memory::Read8(kDestination + 0x100), 0xAB) << "nothing past the request";
  EXPECT_EQ(Memory::Read32(kFileInfo + 32), 0x100u);
  EXPECT_EQ(Memory::Read32(kFileInfo + 12), 0u);
  EXPECT_EQ(GxNotices(), (std::vector<GxNotice>{{kDestination, 0x100}}));
  EXPECT_EQ(PendingDvdCallbacksForTesting(), (std::vector<PendingDvdCallback>{{kCallback, 0x100, kFileInfo}}));
}

TEST_F(DiscReads, AReadBeyondTheEndReadsZerosWithoutTheHostFile) {
  Init();
  OpenData();
  // With the host file deleted and the cache dropped, no source of file data is left. Offset 0x100
  // equals the file size, so the read must succeed without needing one.
  fs::remove(data_);
  ResetReadCacheForTesting();
  Memory::Write32(kDestination, 0xFFFFFFFF);
  EXPECT_EQ(DVDReadPrio(kFileInfo, kDestination, 0x10, 0x100), 0x10);
  EXPECT_EQ(GuestBytes(kDestination, 0x10), std::vector<uint8_t>(0x10, 0));
}

TEST_F(DiscReads, AnUnresolvedStartFailsTheReadAndStillQueuesTheCallback) {
  Init();
  // No entry of the table covers this offset, so the lookup fails before there is a host path to
  // name in the log.
  Memory::Write32(kFileInfo + 48, 0x50000000);
  Memory::Write32(kFileInfo + 52, 0x20);
  testing::internal::CaptureStderr();
  EXPECT_EQ(DVD__ReadAsyncPrio_HLE(kFileInfo, kDestination, 0x20, 0, kCallback, 0), 0);
  // The same failure again tells the two log lines apart: the detailed error appears once, while
  // the short "failed read" line appears for both calls. Each call also queues its own callback
  // with -3.
  EXPECT_EQ(DVD__ReadAsyncPrio_HLE(kFileInfo, kDestination, 0x20, 0, kCallback, 0), 0);
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_EQ(Memory::Read32(kFileInfo + 12), 0xFFFFFFFFu);
  EXPECT_EQ(Memory::Read32(kFileInfo + 32), 0u);
  EXPECT_EQ(PendingDvdCallbacksForTesting(),
            (std::vector<PendingDvdCallback>{{kCallback, -3, kFileInfo}, {kCallback, -3, kFileInfo}}));
  EXPECT_THAT(log, test_support::ContainsOnce(
                       "[dvd] ERROR: DVD read failed: host=\"<unresolved DVD file handle>\" offset=0 (0x0) length=32: "
                       "DVD file info does not reference a published FST extent\n"));
  const std::string failed =
      "[dvd] [dvd] failed read: fileInfo 0x80010000 start 0x50000000 len 0x00000020, active guest 0x00000000\n";
  // The second search starts one character past the first match, so it can only succeed on a
  // separate occurrence.
  const size_t first = log.find(failed);
  ASSERT_NE(first, std::string::npos) << log;
  EXPECT_NE(log.find(failed, first + 1), std::string::npos) << "every failure names the block";
}

TEST_F(DiscReads, BadArgumentsFailWithoutTouchingMemory) {
  Init();
  OpenData();
  // The last row starts at 0x97FFFFF0 and would end at 0x98000010, so checking the start address
  // alone would not catch it.
  const struct {
    const char* name;
    uint32_t destination;
    int32_t length;
    int32_t offset;
    const char* reason;
  } cases[] = {
      // Each at its own offset: the error line comes once per file and offset.
      {"negative length", kDestination, -1, 0, "negative DVD read offset or length"},
      {"negative offset", kDestination, 4, -4, "negative DVD read offset or length"},
      {"destination outside memory", 0x70000000, 4, 8, "DVD read destination is outside guest memory"},
      {"destination running off MEM2", 0x97FFFFF0, 0x20, 16, "DVD read destination is outside guest memory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears the failed state left by the previous row, which would otherwise satisfy the check
    // below by itself.
    Memory::Write32(kFileInfo + 12, 0);
    testing::internal::CaptureStderr();
    EXPECT_EQ(DVDReadPrio(kFileInfo, c.destination, c.length, c.offset), -3);
    EXPECT_THAT(testing::internal::GetCapturedStderr(), HasSubstr(c.reason));
    EXPECT_EQ(Memory::Read32(kFileInfo + 12), 0xFFFFFFFFu);
  }
  // There is no state field to look at for this block, so the return value is all that is checked.
  EXPECT_EQ(DVDReadPrio(0x7FFFFFF0, kDestination, 4, 0), -3) << "a file info outside guest memory";
}

TEST_F(DiscReads, AbsoluteReadsByByteOrWordOffset) {
  Init();
  // An offset may count bytes or 4-byte words. The word row passes 0x40010, which lies in no file
  // as a byte offset, but times 4 gives 0x100040, byte 0x40 of data.bin. Unlike a read through a
  // file info, an absolute read past the end is not padded: 0xF0 + 0x20 exceeds 0x100 and gives
  // -3.
  const struct {
    const char* name;
    uint32_t offset;
    int32_t length;
    int32_t result;
    size_t from;  // first file byte expected at the destination
  } cases[] = {
      {"byte offset", kDataOffset + 0x10, 0x20, 0x20, 0x10},
      {"word offset", (kDataOffset + 0x40) / 4, 0x20, 0x20, 0x40},
      {"to the last byte", kDataOffset + 0xF0, 0x10, 0x10, 0xF0},
      {"past the end", kDataOffset + 0xF0, 0x20, -3, 0},
      {"unmapped", 0x10, 0x20, -3, 0},
      {"negative length", kDataOffset, -1, -3, 0},
      {"length 0", kDataOffset, 0, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Empties the queue so that each row can demand exactly one entry. Failures and the
    // zero-length read queue a callback too.
    ResetGuestCallbackQueueForTesting();
    Memory::Write32(kFileInfo + 12, 0x77);
    testing::internal::CaptureStderr();
    // The call itself returns only 1 or 0; the byte count or -3 travels in the callback. Length 0
    // counts as accepted, with result 0.
    EXPECT_EQ(DVD__ReadAbsAsyncPrio_HLE(kFileInfo, kDestination, c.length, c.offset, kCallback, 0),
              c.result >= 0 ? 1 : 0);
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(PendingDvdCallbacksForTesting(), (std::vector<PendingDvdCallback>{{kCallback, c.result, kFileInfo}}));
    EXPECT_EQ(Memory::Read32(kFileInfo + 12), c.result >= 0 ? 0u : 0xFFFFFFFFu);
    if (c.result > 0) {
      const std::vector<uint8_t> file = Pattern(0x100, 0x10);
      EXPECT_EQ(GuestBytes(kDestination, static_cast<uint32_t>(c.result)),
                std::vector<uint8_t>(file.begin() + static_cast<std::ptrdiff_t>(c.from),
                                     file.begin() + static_cast<std::ptrdiff_t>(c.from) + c.result));
    }
    if (std::string(c.name) == "past the end") {
      EXPECT_THAT(log, HasSubstr("requested range extends beyond the indexed DVD file"));
    }
  }
}

TEST_F(DiscReads, TheLowLevelReadCallsItsCallbackAtOnce) {
  Init();
  std::vector<uint32_t> results;
  // The body keeps a reference to a local vector, so the callback must not run after this test
  // body ends. It records r3, the first argument of a guest call.
  RegisterGuest<kCallback>([&results](CpuContext* ctx) { results.push_back(ctx->gpr[3]); });
  // A recognisable fill in the destination shows which bytes the header read leaves alone: 6 to 31
  // keep their old values, although the write notice covers all 32.
  const std::vector<uint8_t> before = Pattern(32, 0xC0);
  for (uint32_t i = 0; i < 32; ++i) Memory::Write8(kDestination + i, before[i]);
  GxNotices().clear();

  EXPECT_EQ(DVDLowRead(kDestination, 32, 0, kCallback), 1);
  std::vector<uint8_t> header = before;
  for (size_t i = 0; i < 6; ++i) header[i] = static_cast<uint8_t>("KQWE3J"[i]);
  EXPECT_EQ(GuestBytes(kDestination, 32), header) << "the disc header: six bytes of the disc ID";
  EXPECT_EQ(GxNotices(), (std::vector<GxNotice>{{kDestination, 32}}));

  EXPECT_EQ(DVDLowRead(kDestination, 0x10, kDataOffset + 0x20, kCallback), 1);
  const std::vector<uint8_t> file = Pattern(0x100, 0x10);
  EXPECT_EQ(GuestBytes(kDestination, 0x10), std::vector<uint8_t>(file.begin() + 0x20, file.begin() + 0x30));
  testing::internal::CaptureStderr();
  // Two failures: the first runs 0x10 bytes past the end of data.bin, the second starts at an
  // offset that belongs to neither the header nor a file.
  EXPECT_EQ(DVDLowRead(kDestination, 0x20, kDataOffset + 0xF0, kCallback), 0);
  EXPECT_EQ(DVDLowRead(kDestination, 0x20, 0x40, kCallback), 0);
  testing::internal::GetCapturedStderr();
  // The offset that just failed is accepted with length 0, as there is no range to resolve.
  EXPECT_EQ(DVDLowRead(kDestination, 0, 0x40, kCallback), 1);
  // The callback receives 1 for success and 2 for failure, in call order, rather than a byte count
  // or -3.
  EXPECT_EQ(results, (std::vector<uint32_t>{1, 1, 2, 2, 1}));
  EXPECT_TRUE(PendingDvdCallbacksForTesting().empty());
}

TEST_F(DiscReads, DriveQueriesAndStatusPolls) {
  Init();
  const int clearsBefore = clears_;
  std::vector<uint32_t> ran;
  RegisterGuest<kCallback>([&ran](CpuContext* ctx) { ran.push_back(ctx->gpr[3]); });

  constexpr uint32_t kInfo = 0x80030000;
  // Dirties the last word of the 32-byte inquiry block, so the zero read back shows that the write
  // reaches its end.
  Memory::Write32(kInfo + 28, 0xFFFFFFFF);
  EXPECT_EQ(DVDInquiryAsync_Gc(kFileInfo, kInfo, kCallback), 1);
  EXPECT_EQ(GuestBytes(kInfo, 12), (std::vector<uint8_t>{0, 2, 0, 6, 0x20, 0x02, 0x04, 0x02, 0, 0, 0, 0}));
  EXPECT_EQ(Memory::Read32(kInfo + 28), 0u);
  EXPECT_EQ(Memory::Read32(kFileInfo + 32), 32u);

  constexpr uint32_t kRecord = 0x80040000;
  EXPECT_EQ(DVDReadDiskID_Gc(kFileInfo, kRecord, kCallback), 1);
  EXPECT_EQ(GuestBytes(kRecord, 32), GuestBytes(0x80000000, 32));
  EXPECT_EQ(DVDLowReadDiskID(kRecord + 64, kCallback), 1);
  // Byte 6 is 1 in this record, whereas DVDInit leaves 0 there in low memory, so the two must not
  // be compared as equal.
  EXPECT_EQ(GuestBytes(kRecord + 64, 7), (std::vector<uint8_t>{'K', 'Q', 'W', 'E', '3', 'J', 1}));
  Memory::Write32(kRecord + 12, 5);
  EXPECT_EQ(DVDLowInquiry(kRecord, kCallback), 1);
  EXPECT_EQ(Memory::Read32(kRecord + 12), 0u);
  // Counted from after Init, which already clears the queue once; the four requests above add four
  // more.
  EXPECT_EQ(clears_, clearsBefore + 4);
  EXPECT_TRUE(ran.empty()) << "queued, not run";

  Memory::Write32(kFileInfo + 12, 3);
  EXPECT_EQ(DVDGetCommandBlockStatus_Gc(kFileInfo), 1);
  // Four requests were given this callback, but just two results of 32 bytes have arrived by now.
  EXPECT_EQ(ran, (std::vector<uint32_t>{32, 32})) << "the poll ran the queued callbacks first";
  Memory::Write32(kFileInfo + 12, 0xFFFFFFFF);
  EXPECT_EQ(DVDGetCommandBlockStatus_Gc(kFileInfo), -1);
  EXPECT_EQ(DVDGetCommandBlockStatus_Gc(0x7FFFFF00), -1) << "a block outside guest memory";
  // The drive status poll must also drain the queue, which the 9 arriving in r3 shows.
  QueueDvdCallback(kCallback, 9, 0);
  EXPECT_EQ(DVDGetDriveStatus_Gc(), 0);
  EXPECT_EQ(ran.back(), 9u);
  EXPECT_EQ(DVDCheckDisk_Gc(), 1);
}

TEST_F(DiscReads, TheGuestEntriesTakeTheirArgumentsFromRegisters) {
  Init();
  OpenData();
  CpuContext ctx{};
  ctx.gpr[1] = 0x80F00000;
  // Arguments go in r3 to r8, in the order DVD__ReadAsyncPrio_HLE takes them, and the result comes
  // back in r3.
  const uint32_t args[] = {kFileInfo, kDestination, 0x20, 0x10, kCallback, 0};
  for (size_t i = 0; i < 6; ++i) ctx.gpr[3 + i] = args[i];
  func_8010F238(&ctx);
  EXPECT_EQ(ctx.gpr[3], 1u);
  const std::vector<uint8_t> file = Pattern(0x100, 0x10);
  EXPECT_EQ(GuestBytes(kDestination, 0x20), std::vector<uint8_t>(file.begin() + 0x10, file.begin() + 0x30));
  ctx.gpr[3] = 0x1234;
  func_8010F52C(&ctx);  // DVDInit leaves r3 alone
  EXPECT_EQ(ctx.gpr[3], 0x1234u);
}

TEST_F(DiscReads, CachedAndDiskReadsAgree) {
  Init();
  // Without a cached copy the comparison below would not exercise the cache, so the test stops
  // here if the preload did not store one.
  ASSERT_NE(FindCachedFile(data_), nullptr) << "the preload cached it";
  std::vector<uint8_t> cached;
  std::vector<uint8_t> disk;
  DvdReadContract::HostReadFailure reason{};
  const uint32_t countBefore = DvdReadCount();
  ASSERT_TRUE(ReadHostFile(data_, 0x30, 0x50, cached, reason));
  ASSERT_TRUE(DvdReadContract::ReadExact(data_, 0x30, 0x50, disk, reason));
  EXPECT_EQ(cached, disk);
  // Two reads were made but the counter rises by one, so only one of the two paths is counted.
  EXPECT_EQ(DvdReadCount(), countBefore + 1);
  // Both limits at their edge: offset 0x100 is the first one outside the file, and 0xF0 + 0x11
  // asks for a single byte too many. Cache and disk must give the same reason, so callers need not
  // know which one served them.
  const struct {
    uint64_t offset;
    uint32_t length;
    DvdReadContract::HostReadFailure reason;
  } failures[] = {
      {0x100, 1, DvdReadContract::HostReadFailure::OffsetOutside},
      {0xF0, 0x11, DvdReadContract::HostReadFailure::Incomplete},
  };
  for (const auto& f : failures) {
    EXPECT_FALSE(ReadHostFile(data_, f.offset, f.length, cached, reason));
    EXPECT_EQ(reason, f.reason) << "from the cache";
    EXPECT_FALSE(DvdReadContract::ReadExact(data_, f.offset, f.length, disk, reason));
    EXPECT_EQ(reason, f.reason) << "from the disk";
  }
  EXPECT_FALSE(DvdReadContract::ReadExact(folder_ / "none", 0, 1, disk, reason));
  EXPECT_STREQ(DvdReadContract::HostReadFailureText(reason), "host file is missing or cannot be opened");
  // 9 is none of the named reasons and must yield the fallback text.
  EXPECT_STREQ(DvdReadContract::HostReadFailureText(static_cast<DvdReadContract::HostReadFailure>(9)),
               "unknown host read error");
}

// skip_intro comes from "Config.toml", read once per process: the fixture
// writes it before the first read, and the reads run in a fresh child.
class IntroMovie : public DiscReads {
 protected:
  // DiscTest::SetUp calls this and writes the text to the resolved config path before it touches
  // the run's disc root.
  std::string ConfigToml() const override { return "[video]\nskip_intro = true\n"; }
};

// The threadsafe death-test style starts the test program again for the child, so set-up runs
// there afresh. The movie's byte i is i after the "BIK" mark. Reading 19 bytes stops one short of
// the word at 16, so nothing is changed and the shortening is not used up. The first 0x20-byte
// read gets 1, low byte first, in the words at 8 and 16; the next one gets the file's own bytes
// again.
TEST_F(IntroMovie, IsShortenedOnceAtItsFirstFullHeaderRead) {
  EXPECT_EXIT(
      {
        std::vector<uint8_t> movie = Pattern(0x40, 0);
        movie[0] = 'B';
        movie[1] = 'I';
        movie[2] = 'K';
        DiscFile("fmv/Intro.bik", movie);
        WriteFstBin({{true, "fmv", 0, 3}, {false, "Intro.bik", 0x200000, 0x40}});
        Init();
        Memory::Write32(kFileInfo + 48, 0x200000);
        std::string seen;
        for (const int32_t length : {19, 0x20, 0x20}) {
          // Zeroing the buffer before every read makes byte 19 of the short read show as 00, which
          // gives 10111200, instead of something left over.
          for (uint32_t i = 0; i < 32; i += 4) Memory::Write32(kDestination + i, 0);
          DVDReadPrio(kFileInfo, kDestination, length, 0);
          char words[32];
          std::snprintf(words, sizeof(words), "%08X,%08X;", Memory::Read32(kDestination + 8),
                        Memory::Read32(kDestination + 16));
          seen += words;
        }
        std::fprintf(stderr, "[test] %s\n", seen.c_str());
        std::exit(0);
      },
      testing::ExitedWithCode(0), "\\[test\\] 08090A0B,10111200;01000000,01000000;08090A0B,10111213;\n");
}

}  // namespace
