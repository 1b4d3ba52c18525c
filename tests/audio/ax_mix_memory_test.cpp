// Mix memory: the MEM1 and MEM2 windows and the general path behind them, the
// mix-worker rule, the soft clip and the page windows.
#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <thread>
#include <vector>

#include "tests/audio/ax_test_support.h"

namespace ax_test {
namespace {

// Exercises the guest-memory accessors used by mixing against the two host windows in g_mixMem1
// and g_mixMem2. The AxTest fixture maps memory, refreshes the windows and re-arms the
// out-of-window report before each test, so a test may null g_mixMem2 without restoring it.
// Expected results are checked through Memory::Read and Memory::Write, which do not go through the
// windows, so an error made the same way in both directions still shows. OnMixWorker repeats
// accesses on a flagged thread, where an address outside the windows yields zeros or a dropped
// write plus one line on standard error.
constexpr uint32_t kMem1End = 0x81800000;

// Runs body on a thread marked as a mix worker and returns what it wrote to
// standard error.
template <typename Body>
std::string OnMixWorker(Body body) {
  // Capture has to begin before the thread starts and end after the join, or part of the report
  // could be lost. GoogleTest allows one stderr capture at a time, so calls to this helper cannot
  // be nested.
  testing::internal::CaptureStderr();
  std::thread worker([&body] {
    // Set inside the new thread because the mark must hold for that thread only: tests go on to
    // use the general path from the main thread after the worker has ended.
    t_onMixWorker = true;
    body();
  });
  worker.join();
  return testing::internal::GetCapturedStderr();
}

TEST(SoftClipTest, PassesModerateSamplesAndBendsLoudOnes) {
  struct Case {
    int32_t in;
    int32_t out;
  };
  // Values pass unchanged up to at least 24577, then bend: 32767 becomes 30814 and 65536 becomes
  // 32766. The result saturates at 32767 on both sides, so INT_MIN gives -32767 and not -32768.
  // INT_MIN also has no positive counterpart in int32_t, so the curve cannot simply negate it in
  // 32 bits.
  const Case cases[] = {
      {0, 0},         {24576, 24576},  {-24576, -24576},  {24577, 24577},   {32767, 30814},    {-32767, -30814},
      {65536, 32766}, {100000, 32767}, {-100000, -32767}, {INT_MAX, 32767}, {INT_MIN, -32767},
  };
  for (const Case& c : cases) EXPECT_EQ(SoftClipSample(c.in), c.out) << c.in;
}

TEST_F(AxTest, RefreshPointsTheWindowsAtMem1AndMem2) {
  EXPECT_EQ(g_mixMem1, Memory::GetPointer(0x80000000, kMixMem1Size));
  EXPECT_EQ(g_mixMem2, Memory::GetPointer(0x90000000, kMixMem2Size));
}

TEST_F(AxTest, PhysicalCachedAndUncachedFormsReachTheSameBytes) {
  const std::vector<int32_t> values = {1, -2, 3, 0x7FFFFFFF};
  struct Form {
    uint32_t mem1;
    uint32_t mem2;
  };
  const Form forms[] = {{0x00001000, 0x10001000}, {0x80001000, 0x90001000}, {0xC0001000, 0xD0001000}};
  for (const Form& writer : forms) {
    for (const Form& reader : forms) {
      // Memory is set up afresh for each of the nine pairings, so bytes left by an earlier one
      // cannot satisfy the read.
      Memory::Init(Memory::Config::WiiDefaults());
      WriteGuestS32Buffer(writer.mem1, values.data(), values.size());
      WriteGuestS32Buffer(writer.mem2, values.data(), values.size());
      std::vector<int32_t> read(values.size());
      ReadGuestS32Buffer(reader.mem1, read.data(), read.size());
      EXPECT_EQ(read, values) << std::hex << writer.mem1 << " -> " << reader.mem1;
      ReadGuestS32Buffer(reader.mem2, read.data(), read.size());
      EXPECT_EQ(read, values) << std::hex << writer.mem2 << " -> " << reader.mem2;
    }
  }
  // Read through Memory::Read32, because a window path that forgot the byte swap in both
  // directions would still pass the round trips above.
  EXPECT_EQ(ReadS32(0x80001000, 1)[0], 1) << "the window writes the guest's big-endian bytes";
}

TEST_F(AxTest, AddressZeroReadsMem1StartAndWritesNothing) {
  FillS32(0x80000000, 42);
  std::vector<int32_t> read(kSamplesPerFrame);
  ReadGuestS32Buffer(0, read.data(), read.size());
  EXPECT_EQ(read, std::vector<int32_t>(kSamplesPerFrame, 42));
  const std::vector<int32_t> zeros(kSamplesPerFrame, 0);
  // The zeros differ from the 42 already stored, so a write that got through to the start of MEM1
  // would be seen.
  WriteGuestS32Buffer(0, zeros.data(), zeros.size());
  EXPECT_EQ(ReadS32(0x80000000, 1)[0], 42);
}

TEST_F(AxTest, BufferAtTheEndOfMem1IsOneWindowCopyAndOneCrossingItIsNot) {
  // The overlay region right above MEM1 lets the general path finish the
  // crossing buffer on the main thread.
  FillS32(kMem1End - 640, 7, 160);
  // The 160 sevens fill the last 640 bytes of MEM1 and the nines start right above. A read from
  // 512 bytes before the end therefore gives 512 / 4 = 128 sevens and then 32 nines.
  FillS32(kMem1End, 9, 128);
  std::vector<int32_t> read(kSamplesPerFrame);
  ReadGuestS32Buffer(kMem1End - 512, read.data(), read.size());
  std::vector<int32_t> expected(128, 7);
  expected.resize(kSamplesPerFrame, 9);
  EXPECT_EQ(read, expected) << "value by value across the end of MEM1";

  // On a mix worker only window copies happen: the last 640 bytes of MEM1
  // read, the crossing buffer gives zeros and one report.
  std::vector<int32_t> last(kSamplesPerFrame, -1);
  // The -1 fill tells a buffer that was zeroed from one that was left untouched.
  std::vector<int32_t> crossing(kSamplesPerFrame, -1);
  const std::string report = OnMixWorker([&] {
    ReadGuestS32Buffer(kMem1End - 640, last.data(), last.size());
    ReadGuestS32Buffer(kMem1End - 512, crossing.data(), crossing.size());
    ReadGuestS32Buffer(kMem1End - 512, crossing.data(), crossing.size());
  });
  EXPECT_EQ(last, std::vector<int32_t>(kSamplesPerFrame, 7));
  // Even the 128 samples that lie inside MEM1 come back as zeros: a crossing buffer is refused
  // whole, not copied in part.
  EXPECT_EQ(crossing, std::vector<int32_t>(kSamplesPerFrame, 0));
  EXPECT_EQ(report, "[audio] worker skipped a guest access outside MEM1/MEM2 at 0x817FFE00 (640 bytes)\n");
}

TEST_F(AxTest, MixWorkerDropsWritesOutsideTheWindows) {
  const std::vector<int32_t> values(kSamplesPerFrame, 5);
  const std::string report = OnMixWorker([&] {
    WriteGuestS32Buffer(kMem1End, values.data(), values.size());
    MixWrite16(kMem1End + 0x1000, 0x1234);
    // This is the third access outside the windows, yet the report expected below names only the
    // first one.
    EXPECT_EQ(MixRead16(0xE0000000), 0) << "the locked cache is outside the windows";
    // Writes inside the window must still land after earlier ones were dropped.
    WriteGuestS32Buffer(0x80001000, values.data(), values.size());
    MixWrite16(0x80002000, 0x1234);
  });
  EXPECT_EQ(report, "[audio] worker skipped a guest access outside MEM1/MEM2 at 0x81800000 (640 bytes)\n");
  EXPECT_EQ(Memory::Read32(kMem1End), 0u);
  EXPECT_EQ(Memory::Read16(kMem1End + 0x1000), 0);
  EXPECT_EQ(Memory::Read32(0x80001000), 5u);
  EXPECT_EQ(Memory::Read16(0x80002000), 0x1234);

  // The main thread takes the general path instead.
  MixWrite16(kMem1End + 0x1000, 0x4321);
  EXPECT_EQ(Memory::Read16(kMem1End + 0x1000), 0x4321);
  EXPECT_EQ(MixRead16(kMem1End + 0x1000), 0x4321);
}

TEST_F(AxTest, StructCopiesRoundTripThroughWindowAndWordPath) {
  const std::vector<uint16_t> words = {0x0102, 0x0304, 0xFFFE, 0x8000};
  // The first two bases lie in the windows; the third is above MEM1, so it takes the word path,
  // which works here because this is the main thread.
  for (uint32_t base : {0x80003000u, 0x90003000u, kMem1End + 0x100}) {
    uint16_t host[6] = {};
    AXWii::CopyStructToGuest(base, 4, words.data(), 0, 8);
    // Offsets and size are in bytes: host offset 4 skips two uint16_t, so the four words land in
    // host[2] to host[5].
    AXWii::CopyGuestToStruct(base, 4, host, 4, 8);
    EXPECT_EQ(std::vector<uint16_t>(host + 2, host + 6), words) << std::hex << base;
    EXPECT_EQ(GuestBytes(base + 4, 2), std::vector<uint8_t>({0x01, 0x02}));
  }
}

TEST_F(AxTest, VoiceBlockInMem2RoundTripsWithoutTheMem2Window) {
  constexpr uint32_t kPb = 0x90001000;
  constexpr uint32_t kUpdates = 0x90002000;
  AXPBGc pb{};
  // Each word gets its own value so that a misplaced word shows. The fields that steer the
  // renderer are then overwritten: no next block, state 0, and a single update, due before
  // sub-frame 0.
  for (size_t i = 0; i < AXPBGc::kWords; ++i) pb.words[i] = static_cast<uint16_t>(0x1000 + i);
  SetPair(pb, AXPBGc::kNextHigh, 0);
  pb.At(AXPBGc::kState) = 0;
  pb.At(AXPBGc::kUpdateCounts) = 1;
  for (size_t s = 1; s < 5; ++s) pb.At(AXPBGc::kUpdateCounts + 2 * s) = 0;
  SetPair(pb, AXPBGc::kUpdateBlockHigh, kUpdates);
  WritePb(kPb, pb);
  WriteWords(kUpdates, {100, 0xBEEF});

  // Without the window, the block and its update entry at 0x90002000 can only be reached through
  // the general path.
  g_mixMem2 = nullptr;
  RunList(CommandList().Op(2).Addr(kPb).Op(3).Op(15));
  pb.words[100] = 0xBEEF;
  EXPECT_EQ(ReadPb(kPb).words[100], 0xBEEF);
  const AXPBGc back = ReadPb(kPb);
  EXPECT_EQ(std::vector<uint16_t>(back.words, back.words + AXPBGc::kWords),
            std::vector<uint16_t>(pb.words, pb.words + AXPBGc::kWords));

  // On a mix worker the same block is out of reach: read as zeros, nothing written.
  const std::string report = OnMixWorker([] {
    uint16_t host[2] = {1, 1};
    AXWii::CopyGuestToStruct(kPb, 0, host, 0, 4);
    EXPECT_EQ(host[0], 0);
  });
  // Four bytes were asked for but the report says 2, because this path goes word by word and the
  // first refused word is the one reported.
  EXPECT_NE(report.find("at 0x90001000 (2 bytes)"), std::string::npos);
}

TEST_F(AxTest, PageWindowsOverMainMemory) {
  g_aramWindowGeneration.store(3);
  AramWindow window;
  ASSERT_TRUE(ResolveAramWindow(0x80123456, window));
  // Windows cover 4 KB pages: 0x80123456 rounds down to 0x80123000, and end is exclusive.
  EXPECT_EQ(window.first, 0x80123000u);
  EXPECT_EQ(window.end, 0x80124000u);
  EXPECT_EQ(window.generation, 3u);
  EXPECT_EQ(window.host, g_mixMem1 + 0x123000);

  ASSERT_TRUE(ResolveAramWindow(0x10345678, window));
  EXPECT_EQ(window.host, g_mixMem2 + 0x345000);

  EXPECT_FALSE(ResolveAramWindow(0x81800000, window)) << "past MEM1";
  // The same object held a valid page a moment ago; a failed lookup must clear it so that no stale
  // host pointer remains.
  EXPECT_EQ(window.host, nullptr);
  EXPECT_EQ(window.first, 0u);

  Memory::Write8(0x80000010, 0xAB);
  Memory::Write8(0x90000010, 0xCD);
  EXPECT_EQ(ReadAramByteSlow(0x00000010), 0xAB);
  EXPECT_EQ(ReadAramByteSlow(0x10000010), 0xCD);
  EXPECT_EQ(ReadAramByteSlow(0x01800000), 0) << "past MEM1";

  g_mixMem2 = nullptr;
  EXPECT_FALSE(ResolveAramWindow(0x10345678, window));
  // The byte 0xCD is still in guest memory, but with no MEM2 window the slow read gives 0 and does
  // not fall back to the general path.
  EXPECT_EQ(ReadAramByteSlow(0x10000010), 0);
}

}  // namespace
}  // namespace ax_test
