// The core's pipe entries reach the installed sink: stores into the sink's
// open window (each width under its own end, with its ring entry), else through the function SetSink keeps for the sink
// (its direct word store, or its Write), narrower stores through its direct
// narrow store or its Write, bursts through WriteBurst, and a failing float
// store is reported, not thrown.
#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "runtime/cpu/gx_pipe.h"
#include "runtime/cpu/recomp_mod.h"

namespace {

// A store as (value, size).
using Entry = std::pair<uint32_t, uint32_t>;

std::vector<Entry> Stores(const GxPipe::RecordingSink& sink) {
  std::vector<Entry> stores;
  for (const GxPipe::RecordingSink::Entry& e : sink.Entries()) stores.emplace_back(e.value, e.size);
  return stores;
}

// A sink with its own word store; both paths record what they get.
class DirectSink final : public GxPipe::Sink {
 public:
  DirectSink() : GxPipe::Sink(&DirectWord) {}
  void Write(uint32_t value, uint32_t size) override { writes.emplace_back(value, size); }

  static void DirectWord(uint32_t value) {
    if (throwOnWord) throw std::runtime_error("staging");
    words.push_back(value);
  }
  static inline std::vector<uint32_t> words;
  static inline bool throwOnWord = false;
  std::vector<Entry> writes;
};

// A sink with its own word and narrow stores, as the bridge has.
class NarrowSink final : public GxPipe::Sink {
 public:
  NarrowSink() : GxPipe::Sink(&DirectSink::DirectWord, &DirectNarrow) {}
  void Write(uint32_t value, uint32_t size) override { writes.emplace_back(value, size); }

  static void DirectNarrow(uint32_t value, uint32_t size) { narrow.emplace_back(value, size); }
  static inline std::vector<Entry> narrow;
  std::vector<Entry> writes;
};

class GxPipeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    DirectSink::words.clear();
    DirectSink::throwOnWord = false;
    NarrowSink::narrow.clear();
    GxPipe::DefaultRecordingSink().Clear();
  }
  void TearDown() override {
    GxPipe::SetSink(nullptr);
    GxPipe::DefaultRecordingSink().Clear();
  }
};

// Each installation changes where the next word store goes; a sink without
// a word store of its own gets Write(value, 4).
TEST_F(GxPipeTest, WordStoresFollowEveryInstalledSink) {
  DirectSink direct;
  GxPipe::RecordingSink recording;
  struct Step {
    const char* name;
    GxPipe::Sink* install;
    uint32_t word;
    std::vector<uint32_t> directWords;
    std::vector<Entry> recorded;
    std::vector<Entry> defaultRecorded;
  };
  const Step steps[] = {
      {"no sink yet: the built-in recording sink", nullptr, 0x11, {}, {}, {{0x11, 4}}},
      {"a sink with its own word store", &direct, 0x22, {0x22}, {}, {{0x11, 4}}},
      {"a sink without one: its Write", &recording, 0x33, {0x22}, {{0x33, 4}}, {{0x11, 4}}},
      {"the direct sink again", &direct, 0x44, {0x22, 0x44}, {{0x33, 4}}, {{0x11, 4}}},
      {"null restores the built-in sink", nullptr, 0x55, {0x22, 0x44}, {{0x33, 4}}, {{0x11, 4}, {0x55, 4}}},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    GxPipe::SetSink(step.install);
    GX_HLE_FIFO_Write32(step.word);
    EXPECT_EQ(DirectSink::words, step.directWords);
    EXPECT_EQ(Stores(recording), step.recorded);
    EXPECT_EQ(Stores(GxPipe::DefaultRecordingSink()), step.defaultRecorded);
    EXPECT_TRUE(direct.writes.empty());
  }
}

// Only whole words take the direct store; floats are words too.
TEST_F(GxPipeTest, ADirectSinkStillGetsNarrowStoresAndBurstsThroughWrite) {
  DirectSink direct;
  GxPipe::SetSink(&direct);
  const uint8_t burst[] = {0x61, 0x48};
  GX_HLE_FIFO_Write8(0x1AB);
  GX_HLE_FIFO_Write16(0x12345);
  GX_HLE_FIFO_WriteFloat(1.0f);
  GX_HLE_FIFO_WriteBurst(burst, sizeof burst);
  EXPECT_EQ(DirectSink::words, std::vector<uint32_t>{std::bit_cast<uint32_t>(1.0f)});
  EXPECT_EQ(direct.writes, (std::vector<Entry>{{0xAB, 1}, {0x2345, 2}, {0x61, 1}, {0x48, 1}}));
}

// Byte and half-word stores take the installed sink's narrow store when it
// names one, else its Write; each installation changes where they go, and
// bursts still go through the sink's WriteBurst.
TEST_F(GxPipeTest, NarrowStoresFollowEveryInstalledSink) {
  DirectSink direct;
  NarrowSink narrow;
  struct Step {
    const char* name;
    GxPipe::Sink* install;
    std::vector<Entry> narrowStores;  // NarrowSink's own store
    std::vector<Entry> narrowWrites;  // NarrowSink's Write
    std::vector<Entry> directWrites;  // DirectSink's Write
    std::vector<Entry> defaultRecorded;
  };
  const Step steps[] = {
      {"no sink yet: the built-in recording sink", nullptr, {}, {}, {}, {{0x01, 1}, {0x0203, 2}, {0x61, 1}}},
      {"a sink naming its narrow store", &narrow, {{0x01, 1}, {0x0203, 2}}, {{0x61, 1}}, {}, {}},
      {"a sink naming only its word store: its Write", &direct, {}, {}, {{0x01, 1}, {0x0203, 2}, {0x61, 1}}, {}},
      {"null restores the built-in sink", nullptr, {}, {}, {}, {{0x01, 1}, {0x0203, 2}, {0x61, 1}}},
  };
  const uint8_t burst[] = {0x61};
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    NarrowSink::narrow.clear();
    narrow.writes.clear();
    direct.writes.clear();
    GxPipe::DefaultRecordingSink().Clear();
    GxPipe::SetSink(step.install);
    GX_HLE_FIFO_Write8(0x301);
    GX_HLE_FIFO_Write16(0x40203);
    GX_HLE_FIFO_WriteBurst(burst, sizeof burst);
    EXPECT_EQ(NarrowSink::narrow, step.narrowStores);
    EXPECT_EQ(narrow.writes, step.narrowWrites);
    EXPECT_EQ(direct.writes, step.directWrites);
    EXPECT_EQ(Stores(GxPipe::DefaultRecordingSink()), step.defaultRecorded);
  }
  EXPECT_TRUE(DirectSink::words.empty());
}

TEST_F(GxPipeTest, AFailingFloatStoreIsReportedAndDropped) {
  DirectSink direct;
  GxPipe::SetSink(&direct);
  DirectSink::throwOnWord = true;
  testing::internal::CaptureStderr();
  GX_HLE_FIFO_WriteFloat(2.0f);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "[gx] FIFO write float failed\n");
  EXPECT_THROW(GX_HLE_FIFO_Write32(1), std::runtime_error);
  EXPECT_TRUE(DirectSink::words.empty());
}

// A sink that opens a window of its own buffer for the next `room` words
// and counts what it settles.
class WindowSink final : public GxPipe::Sink {
 public:
  WindowSink() : GxPipe::Sink(&Word) {}
  void Write(uint32_t value, uint32_t size) override { writes.emplace_back(value, size); }

  static void Open(uint32_t room) {
    uint8_t* const at = buffer.data() + used;
    GxPipe::g_storeWindow = {at, at, at, at + room, &Settle};  // words only
    start = buffer.data() + used;
  }
  static void Settle() {
    settled.push_back(static_cast<uint32_t>(GxPipe::g_storeWindow.next - start));
    used += static_cast<uint32_t>(GxPipe::g_storeWindow.next - start);
    GxPipe::g_storeWindow = {};
  }
  static void Word(uint32_t value) { calls.push_back(value); }

  static inline std::array<uint8_t, 64> buffer{};
  static inline uint8_t* start = nullptr;
  static inline uint32_t used = 0;
  static inline std::vector<uint32_t> settled;
  static inline std::vector<uint32_t> calls;
  std::vector<Entry> writes;
};

// Words fill the open window in order, big-endian, with no call; the word
// that does not fit is a call; SetSink settles the window before the next
// sink takes the stores.
TEST_F(GxPipeTest, WordStoresFillTheOpenWindowThenCallTheSink) {
  WindowSink sink;
  WindowSink::buffer = {};
  WindowSink::used = 0;
  WindowSink::settled.clear();
  WindowSink::calls.clear();
  GxPipe::SetSink(&sink);
  WindowSink::Open(10);  // room for two words
  GX_HLE_FIFO_Write32(0x11223344);
  GX_HLE_FIFO_WriteFloat(1.0f);
  GX_HLE_FIFO_Write32(0x55667788);
  EXPECT_EQ(std::vector<uint8_t>(WindowSink::buffer.begin(), WindowSink::buffer.begin() + 10),
            (std::vector<uint8_t>{0x11, 0x22, 0x33, 0x44, 0x3F, 0x80, 0x00, 0x00, 0x00, 0x00}));
  EXPECT_EQ(WindowSink::calls, std::vector<uint32_t>{0x55667788});
  EXPECT_TRUE(WindowSink::settled.empty());
  // Narrow stores are the sink's Write: it settles its window itself when it wants to.
  GX_HLE_FIFO_Write8(0x61);
  EXPECT_EQ(sink.writes, (std::vector<Entry>{{0x61, 1}}));

  GxPipe::RecordingSink recording;
  GxPipe::SetSink(&recording);
  EXPECT_EQ(WindowSink::settled, std::vector<uint32_t>{8});
  EXPECT_EQ(GxPipe::g_storeWindow.next, nullptr);
  GX_HLE_FIFO_Write32(0x99);
  EXPECT_EQ(Stores(recording), (std::vector<Entry>{{0x99, 4}}));
  EXPECT_EQ(WindowSink::calls.size(), 1u);
}


// Each width fits only under its own end of the window: a store that fits
// goes into the window big-endian, with its ring entry (a narrow one with its
// value and the translated execution address of the code making it, a word
// with its size alone); one that does not is the sink's direct store and
// takes no ring slot here. The ends are either the window's end or its
// start, as the bridge sets them inside and outside a primitive.
TEST_F(GxPipeTest, StoresOfEachWidthFillTheWindowOnlyUnderTheirOwnEnd) {
  struct Case {
    const char* name;
    uint32_t room;  // bytes
    bool halves;
    bool words;
    std::vector<Entry> stores;
    std::vector<uint8_t> window;  // what the window holds after them
    std::vector<Entry> calls;     // what reached the sink's direct stores
  };
  const Case cases[] = {
      {"outside a primitive",
       9,
       false,
       true,
       {{0x11, 1}, {0x2233, 2}, {0x44556677, 4}, {0x88, 1}, {0x99AABBCC, 4}, {0xDD, 1}},
       {0x11, 0x44, 0x55, 0x66, 0x77, 0x88, 0xDD},
       {{0x2233, 2}, {0x99AABBCC, 4}}},
      {"inside a primitive",
       5,
       true,
       false,
       {{0x1122, 2}, {0x33445566, 4}, {0x77, 1}, {0x8899, 2}, {0xAA, 1}, {0xBB, 1}},
       {0x11, 0x22, 0x77, 0x88, 0x99},
       {{0x33445566, 4}, {0xAA, 1}, {0xBB, 1}}},
      {"a word one byte short of room",
       3,
       true,
       true,
       {{0x11223344, 4}, {0x5566, 2}, {0x77, 1}, {0x88, 1}},
       {0x55, 0x66, 0x77},
       {{0x11223344, 4}, {0x88, 1}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    static std::array<uint8_t, 16> buffer;
    static std::vector<Entry> calls;
    buffer = {};
    calls.clear();
    struct Sink final : GxPipe::Sink {
      Sink()
          : GxPipe::Sink([](uint32_t value) { calls.emplace_back(value, 4); },
                         [](uint32_t value, uint32_t size) { calls.emplace_back(value, size); }) {}
      void Write(uint32_t, uint32_t) override {}
    } sink;
    GxPipe::SetSink(&sink);
    uint8_t* const start = buffer.data();
    uint8_t* const end = start + c.room;
    GxPipe::g_storeWindow = {start, end, c.halves ? end : start, c.words ? end : start, [] {}};
    const uint32_t firstPos = g_pipeRingPos;
    uint32_t slot = firstPos;
    std::vector<std::string> ring;
    std::vector<std::string> expected;
    for (size_t i = 0; i < c.stores.size(); ++i) {
      const auto [value, size] = c.stores[i];
      const uint32_t guest = 0x80005000u + 4 * static_cast<uint32_t>(i);
      RecompMod::g_currentTranslatedExecutionAddress = guest;
      const size_t callsBefore = calls.size();
      if (size == 1) GX_HLE_FIFO_Write8(value);
      if (size == 2) GX_HLE_FIFO_Write16(value);
      if (size == 4) GX_HLE_FIFO_Write32(value);
      if (calls.size() != callsBefore) continue;
      expected.push_back(std::to_string(size) + ":" + std::to_string(size == 4 ? 0 : value) + "@" +
                         std::to_string(size == 4 ? 0 : guest));
      const uint32_t at = slot++ % kPipeRingSize;
      const uint32_t width = g_pipeRing.size[at];
      ring.push_back(std::to_string(width) + ":" + std::to_string(width == 4 ? 0 : g_pipeRing.value[at]) + "@" +
                     std::to_string(width == 4 ? 0 : g_pipeRing.guestAddress[at]));
    }
    RecompMod::g_currentTranslatedExecutionAddress = 0;
    EXPECT_EQ(std::vector<uint8_t>(start, GxPipe::g_storeWindow.next), c.window);
    EXPECT_EQ(calls, c.calls);
    EXPECT_EQ(g_pipeRingPos - firstPos, slot - firstPos);
    EXPECT_EQ(ring, expected);
    GxPipe::g_storeWindow = {};
    GxPipe::SetSink(nullptr);
  }
}

}  // namespace
