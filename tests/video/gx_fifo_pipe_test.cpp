// The write-gather pipe: packets assembled from stores of every width,
// partial packets waiting, resynchronisation after a zero-vertex draw, the
// buffer's limit, bursts, the ring and its dump, the pixel-engine
// interrupts, and frames the renderer refuses to begin.
#include <gmock/gmock.h>

#include <algorithm>
#include <array>
#include <functional>
#include <optional>
#include <random>
#include <sstream>

#include "runtime/cpu/gx_pipe.h"
#include "runtime/cpu/recomp_mod.h"
#include "runtime/video/display_list_call.h"
#include "runtime/video/display_list_record.h"
#include "tests/video/bridge_test_support.h"

namespace bridge_test {
namespace {

using testing::HasSubstr;
using GxFifoPipeTest = BridgeTest;

size_t CountOf(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

TEST_F(GxFifoPipeTest, DecoderTable) {
  // A BP packet as five 1-byte stores applies once, at the fifth.
  {
    SCOPED_TRACE("BP as five bytes");
    const uint8_t bytes[] = {0x61, 0x48, 0x00, 0x12, 0x34};
    for (int i = 0; i < 5; ++i) {
      EXPECT_EQ(g_gxPeToken, 0u) << i;
      HleFifoWrite(bytes[i], 1);
    }
    EXPECT_EQ(g_gxPeToken, 0x1234u);
    EXPECT_EQ(g_hleGxState.pending, 0u);
    EXPECT_EQ(g_pipeRingPos, 5u);
    for (uint32_t i = 0; i < 5; ++i) {
      EXPECT_EQ(g_pipeRing.size[i], 1u);
      EXPECT_EQ(g_pipeRing.value[i], bytes[i]);
    }
  }
  // An XF packet of 16 words (field 15) is forwarded at its 69th byte.
  {
    SCOPED_TRACE("XF of 16 words");
    PipeBytes p;
    p.xf(0x0600, std::vector<uint32_t>(16, std::bit_cast<uint32_t>(2.0f)));  // light 0
    ASSERT_EQ(p.bytes.size(), 69u);
    g_easelFrameHadWork = false;
    StoreBytes(std::vector<uint8_t>(p.bytes.begin(), p.bytes.end() - 1));
    EXPECT_FALSE(g_easelFrameHadWork);
    EXPECT_EQ(g_hleGxState.pending, 68u);
    HleFifoWrite(p.bytes.back(), 1);
    EXPECT_TRUE(g_easelFrameHadWork);
    EXPECT_EQ(g_hleGxState.pending, 0u);
    EXPECT_EQ(g_gxState.lights[0].cosAtten.x, 2.0f);
  }
  // A draw with count 0 drops all pending; a 4-byte store is then dropped; a
  // lone 0x61 ends the resynchronisation.
  {
    SCOPED_TRACE("zero-vertex draw");
    testing::internal::CaptureStderr();
    HleFifoWrite(0x90000061, 4);
    EXPECT_TRUE(g_dropRawVertices);
    EXPECT_EQ(g_hleGxState.pending, 0u);
    HleFifoWrite(0x61480000, 4);
    EXPECT_EQ(g_hleGxState.pending, 0u);
    EXPECT_TRUE(g_dropRawVertices);
    HleFifoWrite(0x61, 1);
    EXPECT_FALSE(g_dropRawVertices);
    EXPECT_EQ(g_hleGxState.pending, 1u);
    HleFifoWrite(0x4800BEEF, 4);
    EXPECT_EQ(g_gxPeToken, 0xBEEFu);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_THAT(err, HasSubstr("[gx] [gxfifo] draw 0x90 with 0 vertices: dropping its vertex stream (active 0x"));
    EXPECT_THAT(err, HasSubstr("[gx] [pipe] newest first"));
  }
}

// The words the game's immediate-mode stash points at follow the warning,
// one line each, closed by an empty "[gx] " line.
TEST_F(GxFifoPipeTest, AZeroVertexDrawPrintsTheIm3dStashAWordALine) {
  constexpr uint32_t kStash = 0x80300000;
  Memory::Write32(GxFifoPipe::kIm3dStashPointer, kStash);
  for (uint32_t i = 0; i < 16; ++i) Memory::Write32(kStash + 4 * i, 0xA0000000u + i);
  testing::internal::CaptureStderr();
  StoreBytes({0x90, 0x00, 0x00});
  const std::string err = testing::internal::GetCapturedStderr();
  std::string expected = "[gx] [gxfifo]   im3d stash 80300000:\n";
  for (uint32_t i = 0; i < 16; ++i) expected += "[gx]  A000000" + std::string(1, "0123456789ABCDEF"[i]) + "\n";
  expected += "[gx] \n";
  EXPECT_THAT(err, HasSubstr(expected));
}

TEST_F(GxFifoPipeTest, ResyncEndsOnAloneBpOpcode) {
  testing::internal::CaptureStderr();
  StoreBytes({0x90, 0x00, 0x00, 0x22, 0x33});
  EXPECT_TRUE(g_dropRawVertices);
  HleFifoWrite(0x61480000, 4);
  HleFifoWrite(0x6148, 2);
  HleFifoWrite(0x12, 1);
  EXPECT_TRUE(g_dropRawVertices);
  HleFifoWrite(0x61, 1);
  EXPECT_FALSE(g_dropRawVertices);
  HleFifoWrite(0x4800BEEF, 4);
  EXPECT_EQ(g_gxPeToken, 0xBEEFu);
  testing::internal::GetCapturedStderr();
}

TEST_F(GxFifoPipeTest, DisplayListCallsAndDrawsWithoutPosition) {
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    uint32_t calls;  // lists of no-operations, forwarded unchanged
    uint16_t token;
  };
  const Case cases[] = {
      {"address 0: 9 bytes, nothing called", PipeBytes().u8(0x40).u32(0).u32(0x20).bp(0x480000AA).bytes, 0, 0xAA},
      {"size 0: 9 bytes, nothing called", PipeBytes().u8(0x47).u32(0x80001000).u32(0).bp(0x480000AB).bytes, 0,
       0xAB},
      {"both set: called", PipeBytes().u8(0x40).u32(0x80001000).u32(0x20).bytes, 1, 0},
      {"a draw without position skips its opcode byte only",
       PipeBytes().u8(0x98).bp(0x4800BEEF).bytes, 0, 0xBEEF},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    g_gxPeToken = 0;
    testing::internal::CaptureStderr();
    const uint32_t callsBefore = DisplayListCallTesting::ThisThread().forwardedUnchanged;
    StoreBytes(c.bytes);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(DisplayListCallTesting::ThisThread().forwardedUnchanged - callsBefore, c.calls);
    EXPECT_EQ(g_gxPeToken, c.token);
    EXPECT_EQ(g_hleGxState.pending, 0u);
    if (c.bytes[0] == 0x98) {
      EXPECT_THAT(err, HasSubstr("[gx] [gxfifo] draw 0x98 n=24904 without GX_VA_POS dropped (active 0x"));
    }
  }
}

TEST_F(GxFifoPipeTest, UnknownOpcodesAreSkippedAndPartialPacketsWait) {
  StoreBytes({0x01, 0x02, 0xC0, 0xFF, 0x4A, 0x08, 0xB3, 0x00});
  EXPECT_EQ(g_hleGxState.pending, 3u);  // the CP packet waits for its value
  StoreBytes({0x00, 0x00, 0x10});
  EXPECT_EQ(g_hleGxState.pending, 0u);
  EXPECT_EQ(g_hleGxState.arrays[kAttrClr1].stride, 16u);
}

// The buffer doubles while a packet waits; once it is 16 MiB long, a store
// that does not fit drops every pending byte and the buffer stays as it is.
TEST_F(GxFifoPipeTest, TheBufferGrowsThenDropsPendingBytesAtSixteenMebibytes) {
  HleFifoWrite(0x10FFFF00, 4);  // an XF packet of 65,536 words waits for 262,149 bytes
  for (uint32_t i = 0; i < 65536; ++i) HleFifoWrite(0, 4);
  EXPECT_EQ(g_hleGxState.fifo.size(), 524288u);
  EXPECT_EQ(g_hleGxState.pending, 262148u);
  HleFifoWrite(0, 1);
  EXPECT_EQ(g_hleGxState.pending, 0u);

  HleGxState& s = g_hleGxState;
  s.fifo.assign(kPipeBufferLimit, 0);
  s.fifo[0] = 0x10;  // a waiting XF header
  s.fifo[1] = 0xFF;
  s.readOffset = 0;
  s.pending = kPipeBufferLimit - 2;
  HleFifoWrite(0x61480000, 4);
  EXPECT_EQ(s.fifo.size(), kPipeBufferLimit);
  EXPECT_EQ(s.pending, 4u);
  EXPECT_EQ(s.readOffset, 0u);
  HleFifoWrite(0x1234, 1);
  EXPECT_EQ(g_gxPeToken, 0x34u);
}

TEST_F(GxFifoPipeTest, BurstFastLoopAndRest) {
  PipeBytes p;
  p.bp(0x48000001).u8(0x00).cp(0xB2, 0x20).xf(0x0000, {std::bit_cast<uint32_t>(3.0f), 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}).bp(0x48000002).u8(0x61);
  HleFifoWriteBurst(p.bytes.data(), static_cast<uint32_t>(p.bytes.size()));
  EXPECT_EQ(g_gxPeToken, 2u);
  EXPECT_EQ(g_hleGxState.arrays[kAttrClr0].stride, 0x20u);
  EXPECT_EQ(g_gxState.pnMtx[0].pos.m[0].x, 3.0f);
  // The fast loop keeps no ring entries; the trailing byte went through a store.
  EXPECT_EQ(g_pipeRingPos, 1u);
  EXPECT_EQ(g_hleGxState.pending, 1u);
  HleFifoWriteBurst(nullptr, 4);
  HleFifoWriteBurst(p.bytes.data(), 0);
  EXPECT_EQ(g_pipeRingPos, 1u);
}

// A burst that starts with a draw goes through 4-byte stores, then a
// half-word and a byte.
TEST_F(GxFifoPipeTest, BurstStartingWithADrawUsesStores) {
  PipeBytes p;
  PositionColorLayout(p);
  StoreBytes(p.bytes);
  const uint32_t before = g_pipeRingPos;
  PipeBytes d;
  d.draw(0x90, 0, 3);
  for (int i = 0; i < 3; ++i) d.f32(0).f32(0).f32(0).u32(0xFFFFFFFF);
  d.u8(0x61).u16(0x4800);
  HleFifoWriteBurst(d.bytes.data(), static_cast<uint32_t>(d.bytes.size()));
  ASSERT_EQ(d.bytes.size(), 54u);
  EXPECT_EQ(g_pipeRingPos - before, 13u + 1u);
  EXPECT_EQ(g_pipeRing.size[(g_pipeRingPos - 1) % kPipeRingSize], 2u);
  EXPECT_EQ(services.draws.size(), 1u);
}

TEST_F(GxFifoPipeTest, RingDumpPrintsNarrowStoresNewestFirst) {
  HleFifoWrite(0xAB, 1);
  HleFifoWrite(0, 4);
  HleFifoWrite(0, 4);
  HleFifoWrite(0x1234, 2);
  testing::internal::CaptureStderr();
  DumpPipeRing();
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err,
            "[gx] [pipe] newest first (size:value@guest, then +N wide writes after it):\n"
            "[gx]  [2:1234@00000000 +0]\n"
            "[gx]  [1:AB@00000000 +2]\n"
            "[gx] \n");
}

// One pipe store as the test made it.
struct MadeStore {
  uint32_t value;
  uint32_t size;
  uint32_t guestAddress;
};

// The dump of a ring whose 4096 slots each keep a whole entry (value, size
// and guest address of every store), built from every store made: what the
// byte-per-word ring must print alike.
std::string WholeEntryRingDump(const std::vector<MadeStore>& stores) {
  constexpr uint32_t kSlots = 4096;
  std::vector<MadeStore> ring(kSlots, MadeStore{0, 0, 0});
  for (size_t i = 0; i < stores.size(); ++i) ring[i % kSlots] = stores[i];
  const auto position = static_cast<uint32_t>(stores.size());
  std::string text = "[gx] [pipe] newest first (size:value@guest, then +N wide writes after it):\n";
  uint32_t wide = 0;
  uint32_t printed = 0;
  for (uint32_t step = 0; step < kSlots - 1 && printed < 24; ++step) {
    const MadeStore& e = ring[(position - 1 - step) % kSlots];
    if (e.size == 0) break;
    if (e.size == 4) {
      ++wide;
      continue;
    }
    char line[64];
    std::snprintf(line, sizeof line, "[gx]  [%u:%0*X@%08X +%u]\n", e.size, static_cast<int>(2 * e.size), e.value,
                  e.guestAddress, wide);
    text += line;
    wide = 0;
    ++printed;
  }
  return text + "[gx] \n";
}

// Stores of every width, made from varying guest code, in phases that end
// with a dump: the walk stopping at slots never written, a narrow store at
// the last step the walk reaches and one step beyond it, a wrapped ring of
// random widths, and word stores appended on the short path into a waiting
// draw among narrow ones.
TEST_F(GxFifoPipeTest, RingDumpMatchesARingOfWholeEntries) {
  const RecompMod::ExecutionAddressScope restoresTheAddress(0);
  std::mt19937 random(41);
  std::vector<MadeStore> made;
  // Bytes the decoder skips, so that only the draw phase waits.
  const auto noOp = [&] { return random() % 2 == 0 ? 0x00u : 0x48u + random() % 8; };
  const auto store = [&](uint32_t value, uint32_t size) {
    const uint32_t guest = 0x80003000u + 4 * (random() % 0x1000);
    RecompMod::g_currentTranslatedExecutionAddress = guest;
    if (size == 4) {
      HleFifoWrite32(value);
    } else {
      HleFifoWrite(value, size);
    }
    made.push_back({value, size, guest});
  };
  const auto noOpStore = [&](uint32_t size) {
    uint32_t value = 0;
    for (uint32_t i = 0; i < size; ++i) value = value << 8 | noOp();
    store(value, size);
  };
  const auto randomWidth = [&] { return std::array<uint32_t, 3>{1, 2, 4}[random() % 3]; };
  struct Phase {
    const char* name;
    std::function<void()> stores;
  };
  const Phase phases[] = {
      {"fewer stores than slots",
       [&] {
         for (int i = 0; i < 10; ++i) noOpStore(randomWidth());
       }},
      {"a narrow store at the last step the walk reaches",
       [&] {
         noOpStore(2);
         for (int i = 0; i < 4094; ++i) noOpStore(4);
       }},
      {"the same store one step beyond it", [&] { noOpStore(4); }},
      {"a wrapped ring of random widths",
       [&] {
         for (int i = 0; i < 6000; ++i) noOpStore(randomWidth());
       }},
      {"words on the short path into a waiting draw",
       [&] {
         PipeBytes layout;
         for (uint8_t b : PositionColorLayout(layout).bytes) store(b, 1);
         store(0x90, 1);
         store(900, 2);
         for (int i = 0; i < 3000; ++i) {
           if (i % 97 == 0) {
             store(random() & 0xFFFF, 2);
             store(random() & 0xFF, 1);
             store(random() & 0xFF, 1);
           } else {
             store(static_cast<uint32_t>(random()), 4);
           }
         }
         ASSERT_GT(g_hleGxState.pending, 12000u);
         ASSERT_EQ(g_hleGxState.inPrimitive, 0);
       }},
  };
  for (const Phase& phase : phases) {
    SCOPED_TRACE(phase.name);
    phase.stores();
    EXPECT_EQ(g_pipeRingPos, made.size());
    testing::internal::CaptureStderr();
    DumpPipeRing();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), WholeEntryRingDump(made));
  }
}

// Words stored through the window take ring slots as word stores made one
// by one do, also where they wrap past the ring's end or outnumber its slots.
TEST_F(GxFifoPipeTest, WindowWordsTakeRingSlotsAsSingleWordStoresDo) {
  struct Case {
    uint32_t narrowBefore;  // byte stores before the draw
    uint32_t words;         // then stored through the window
  };
  const Case cases[] = {{10, 5}, {4000, 200}, {100, 4095}, {3000, 4096}, {50, 5000}};
  PipeBytes layout;
  PositionColorLayout(layout);
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.narrowBefore << " bytes, " << c.words << " words");
    GxFifoPipeTesting::Reset();
    std::vector<MadeStore> made;
    GxPipe::SetSink(&GxFifoPipe::Sink());
    for (uint32_t i = 0; i < c.narrowBefore; ++i) {
      const uint32_t value = i % 2 == 0 ? 0x00 : 0x48 + i % 8;  // no-op bytes
      GX_HLE_FIFO_Write8(value);
      made.push_back({value, 1, 0});
    }
    for (uint8_t b : layout.bytes) {
      GX_HLE_FIFO_Write8(b);
      made.push_back({b, 1, 0});
    }
    GX_HLE_FIFO_Write8(0x90);
    GX_HLE_FIFO_Write16(1300);  // 20,803 bytes: room for every word
    made.push_back({0x90, 1, 0});
    made.push_back({1300, 2, 0});
    for (uint32_t i = 0; i < c.words; ++i) {
      ASSERT_GE(GxPipe::g_storeWindow.wordEnd - GxPipe::g_storeWindow.next, 4) << i;
      GX_HLE_FIFO_Write32(i);
      made.push_back({i, 4, 0});
    }
    testing::internal::CaptureStderr();
    DumpPipeRing();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), WholeEntryRingDump(made));
    EXPECT_EQ(g_pipeRingPos, made.size());
    EXPECT_EQ(g_hleGxState.pending, 3 + 4u * c.words);
    GxPipe::SetSink(nullptr);
  }
}

TEST_F(GxFifoPipeTest, PixelEngineInterrupts) {
  struct Case {
    const char* name;
    uint32_t drawDoneCallback;
    uint32_t tokenCallback;
    uint32_t word;
    uint8_t flag;
    uint16_t token;
    std::vector<PendingDvdCallback> queued;
  };
  const Case cases[] = {
      {"draw done, value 0: nothing", 0x80005000, 0, 0x45000000, 0, 0, {}},
      {"draw done, value 2, no callback: flag and wake-up", 0, 0, 0x45000002, 1, 0,
       {{0x801087F4, static_cast<int32_t>(0x802712BC), 0}}},
      {"draw done with a callback: the callback, then the wake-up", 0x80005000, 0, 0x45000002, 1, 0,
       {{0x80005000, 0, 0}, {0x801087F4, static_cast<int32_t>(0x802712BC), 0}}},
      {"token interrupt with a callback", 0, 0x80006000, 0x4700BEEF, 0, 0xBEEF, {{0x80006000, 0xBEEF, 0}}},
      {"token interrupt without a callback", 0, 0, 0x4712BEEF, 0, 0xBEEF, {}},
      {"token without interrupt", 0, 0x80006000, 0x48001234, 0, 0x1234, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ResetGuestCallbackQueueForTesting();
    Memory::Write8(GxFifoPipe::kDrawDoneFlag, 0);
    Memory::Write32(GxFifoPipe::kDrawDoneCallback, c.drawDoneCallback);
    Memory::Write32(GxFifoPipe::kTokenCallback, c.tokenCallback);
    g_gxPeToken = 0;
    StoreBytes(PipeBytes().bp(c.word).bytes);
    EXPECT_EQ(Memory::Read8(GxFifoPipe::kDrawDoneFlag), c.flag);
    EXPECT_EQ(g_gxPeToken, c.token);
    EXPECT_EQ(PendingDvdCallbacksForTesting(), c.queued);
  }
}

TEST_F(GxFifoPipeTest, RefusedFramesPrintTheFirst257ThenEvery256th) {
  FakeRenderer::begins = false;
  PipeBytes p;
  PositionColorLayout(p);
  StoreBytes(p.bytes);
  PipeBytes draw;
  draw.draw(0x90, 0, 3);
  for (int i = 0; i < 3; ++i) draw.f32(static_cast<float>(i)).f32(1).f32(0).u32(0xFF0000FF);
  testing::internal::CaptureStderr();
  for (int i = 0; i < 513; ++i) HleFifoWriteBurst(draw.bytes.data(), static_cast<uint32_t>(draw.bytes.size()));
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(GxFifoPipeTesting::FrameExpiries(), 513u);
  EXPECT_EQ(CountOf(err, "[gx] BeginEaselFrame retry EXPIRED after 100 attempts; frame remains inactive"), 258u);
  EXPECT_THAT(err, HasSubstr("(n=257)\n"));
  EXPECT_THAT(err, testing::Not(HasSubstr("(n=258)")));
  EXPECT_THAT(err, testing::Not(HasSubstr("(n=512)")));
  EXPECT_THAT(err, HasSubstr("(n=513)\n"));
  EXPECT_FALSE(g_easelFrameActive);
  // The work still went to the renderer.
  EXPECT_TRUE(g_easelFrameHadWork);
  EXPECT_GE(services.verts.size(), 513u * 3u * 16u);
}

TEST_F(GxFifoPipeTest, AFrameBeginsAtTheFirstDrawOnly) {
  PipeBytes p;
  PositionColorLayout(p);
  p.draw(0x90, 0, 3);
  for (int i = 0; i < 3; ++i) p.f32(0).f32(0).f32(0).u32(0);
  StoreBytes(p.bytes);
  StoreBytes(p.bytes);
  EXPECT_TRUE(g_easelFrameActive);
  EXPECT_EQ(FakeRenderer::beginCalls, 1u);
  EXPECT_EQ(FakeRenderer::updateCalls, 1u);
  // One frame boundary: the display settings re-fit the renderer once.
  EXPECT_EQ(StandIns(), (std::vector<std::string>{"VIUnlockAspectRatio", "EaselSetViewportPolicy 3",
                                                  "VISetFrameBufferLines 480", "EaselSetWidePerspectiveAspect 1.777778"}));
}

TEST_F(GxFifoPipeTest, TheSurfaceSizeIsTheRenderWindowsPixelSize) {
  GxBridgeCalls renderer = kFakeCalls;
  renderer.getSurfaceSize = nullptr;
  const runtime_hooks::ScopedHooks<GxBridgeCalls> scope(g_gxBridgeCalls, renderer);
  services.windowSize = EaselWindowSize{.width = 640, .height = 360, .fbWidth = 1280, .fbHeight = 720,
                                        .pixelWidth = 1280, .pixelHeight = 720, .scale = 2.0f};
  uint32_t width = 0;
  uint32_t height = 0;
  GxBridge::GetSurfaceSize(width, height);
  EXPECT_EQ(width, 1280u);
  EXPECT_EQ(height, 720u);
}

}  // namespace
}  // namespace bridge_test

namespace bridge_test {
namespace {

// While the stream resynchronises a burst takes the path of single stores:
// its words are dropped, not decoded by the fast loop.
TEST_F(GxFifoPipeTest, ABurstDuringResyncIsDroppedLikeItsStores) {
  testing::internal::CaptureStderr();
  StoreBytes({0x90, 0x00, 0x00});
  testing::internal::GetCapturedStderr();
  ASSERT_TRUE(g_dropRawVertices);
  const uint8_t burst[] = {0x61, 0x48, 0x00, 0x12, 0x34, 0x00, 0x00, 0x00};
  HleFifoWriteBurst(burst, sizeof burst);
  EXPECT_EQ(g_gxPeToken, 0u);
  EXPECT_TRUE(g_dropRawVertices);
  EXPECT_EQ(g_hleGxState.pending, 0u);
}

// Word stores into a waiting draw append without the decoder until the one
// that completes it; a primitive GX__Begin opens in between takes the next
// word stores vertex by vertex at once.
TEST_F(GxFifoPipeTest, WordStoresDecodeAtTheStoreThatCompletesADrawOrAtOnceInAPrimitive) {
  PipeBytes layout;
  StoreBytes(PositionColorLayout(layout).bytes);
  const auto vertexWords = [](float x) {
    return std::vector<uint32_t>{std::bit_cast<uint32_t>(x), 0, 0, 0xFFFFFFFF};
  };
  HleFifoWrite(0x90, 1);
  HleFifoWrite(3, 2);
  std::vector<uint32_t> words;
  for (float x : {1.0f, 2.0f, 3.0f}) {
    for (uint32_t w : vertexWords(x)) words.push_back(w);
  }
  for (size_t i = 0; i + 1 < words.size(); ++i) HleFifoWrite32(words[i]);
  EXPECT_TRUE(services.draws.empty());
  EXPECT_EQ(g_hleGxState.pending, 47u);
  HleFifoWrite32(words.back());
  EXPECT_EQ(services.draws.size(), 1u);
  EXPECT_EQ(g_hleGxState.pending, 0u);

  HleFifoWrite(0x90, 1);
  HleFifoWrite(3, 2);
  HleFifoWrite32(words[0]);  // a draw waits for 48 more bytes
  GX__Begin(0xB8, 0, 2);
  for (float x : {4.0f, 5.0f}) {
    for (uint32_t w : vertexWords(x)) HleFifoWrite32(w);
  }
  EXPECT_EQ(g_hleGxState.inPrimitive, 0);
  EXPECT_EQ(g_hleGxState.pending, 0u);
  EXPECT_EQ(services.draws.size(), 2u);
  EXPECT_EQ(g_pipeRingPos, 12u + 14u + 3u + 8u);
}

// GX__Begin drops a draw that waited for its bytes; once its own primitive
// ends, the next packet is decoded when it is whole, not when the dropped
// draw's length has arrived.
TEST_F(GxFifoPipeTest, APacketAfterAGxBeginPrimitiveDoesNotWaitForTheDroppedDraw) {
  PipeBytes layout;
  StoreBytes(PositionColorLayout(layout).bytes);
  HleFifoWrite(0x90, 1);
  HleFifoWrite(3, 2);  // waits for 51 bytes
  GX__Begin(0xB8, 0, 1);
  for (uint32_t w : {std::bit_cast<uint32_t>(1.0f), 0u, 0u, 0xFFFFFFFFu}) HleFifoWrite32(w);
  ASSERT_EQ(g_hleGxState.inPrimitive, 0);
  HleFifoWrite(0x61, 1);
  HleFifoWrite32(0x48000042);
  EXPECT_EQ(g_gxPeToken, 0x42u);
  EXPECT_EQ(g_hleGxState.pending, 0u);
}

// The same with nothing stored while the primitive was open: GX__Begin
// itself ends the wait for the draw it dropped, whatever the width of the
// stores that bring the next packet.
TEST_F(GxFifoPipeTest, APacketAfterAnEmptyGxBeginEndPairDoesNotWaitForTheDroppedDraw) {
  struct Case {
    const char* name;
    std::vector<std::pair<uint32_t, uint32_t>> stores;  // (value, size); the last completes the packet
  };
  const Case cases[] = {
      {"an opcode byte and a word", {{0x61, 1}, {0x48000042, 4}}},
      {"five bytes", {{0x61, 1}, {0x48, 1}, {0x00, 1}, {0x00, 1}, {0x42, 1}}},
      {"a word and a byte", {{0x61480000, 4}, {0x42, 1}}},
  };
  PipeBytes layout;
  StoreBytes(PositionColorLayout(layout).bytes);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    g_gxPeToken = 0;
    HleFifoWrite(0x90, 1);
    HleFifoWrite(3, 2);  // waits for 51 bytes
    GX__Begin(0xB8, 0, 1);
    GX__End();
    for (size_t i = 0; i < c.stores.size(); ++i) {
      EXPECT_EQ(g_gxPeToken, 0u) << i;
      HleFifoWrite(c.stores[i].first, c.stores[i].second);
    }
    EXPECT_EQ(g_gxPeToken, 0x42u);
    EXPECT_EQ(g_hleGxState.pending, 0u);
  }
}

// The core's word stores into a waiting draw fill the bridge's window, ring
// entries and all; what comes next counts their bytes first: a dump, GX__Begin
// (which then drops them), a display-list recording beginning (the next
// word is recorded) and another sink being installed (it takes the next).
TEST_F(GxFifoPipeTest, EverythingAfterWindowWordsCountsThemFirst) {
  constexpr uint32_t kRecording = 0x80400000;
  GxPipe::RecordingSink other;
  struct Case {
    const char* name;
    std::function<void()> event;
    uint64_t pending;    // after the event
    bool nextIsPipes;    // whether the next word store reaches the pipe
  };
  const Case cases[] = {
      {"a dump", [] { DumpPipeRing(); }, 23, true},
      {"GX__Begin", [] { GX__Begin(0xB8, 0, 1); }, 0, true},
      {"a recording begins", [] { BeginDisplayListRecording(kRecording, 64); }, 23, false},
      {"another sink", [&] { GxPipe::SetSink(&other); }, 23, false},
  };
  PipeBytes layout;
  PositionColorLayout(layout);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    GxFifoPipeTesting::Reset();
    other.Clear();
    GxPipe::SetSink(&GxFifoPipe::Sink());
    for (uint8_t b : layout.bytes) GX_HLE_FIFO_Write8(b);
    GX_HLE_FIFO_Write8(0x90);
    GX_HLE_FIFO_Write16(3);  // waits for 51 bytes
    ASSERT_NE(GxPipe::g_storeWindow.next, nullptr);
    for (uint32_t w : {std::bit_cast<uint32_t>(1.0f), 0u, 0u, 0xFFFFFFFFu, 0x40000000u}) GX_HLE_FIFO_Write32(w);
    EXPECT_EQ(g_pipeRingPos, layout.bytes.size() + 2 + 5);  // the ring has them at once
    testing::internal::CaptureStderr();
    c.event();
    EXPECT_EQ(GxPipe::g_storeWindow.next, nullptr);
    EXPECT_EQ(g_pipeRingPos, layout.bytes.size() + 2 + 5);
    EXPECT_EQ(g_hleGxState.pending, c.pending);
    DumpPipeRing();
    EXPECT_THAT(testing::internal::GetCapturedStderr(), HasSubstr("[gx]  [2:0003@00000000 +5]\n"));
    GX_HLE_FIFO_Write32(0x12345678);
    EXPECT_EQ(g_pipeRingPos, layout.bytes.size() + 2 + 5 + (c.nextIsPipes ? 1 : 0));
    if (c.name == std::string("a recording begins")) {
      EXPECT_EQ(Memory::Read32(kRecording), 0x12345678u);
    }
    if (c.name == std::string("another sink")) {
      ASSERT_EQ(other.Entries().size(), 1u);
      EXPECT_EQ(other.Entries()[0].value, 0x12345678u);
    }
    GxPipe::SetSink(nullptr);
  }
}

// One stream (layout, draws, BP and no-op bytes) as stores of random widths:
// through the core's entries with the bridge installed, where word stores
// fill its window, it has the same effects at the same stores as the same
// stores made directly (renderer calls, token), and leaves the pipe alike,
// seen at random points (pending bytes, ring, dump) and in the draws.
TEST_F(GxFifoPipeTest, CoreStoresThroughTheWindowMatchDirectStores) {
  PipeBytes p;
  PositionColorLayout(p);
  // More stores than the ring has slots, one draw longer than the ring.
  const uint16_t counts[] = {20, 1100, 45, 300, 7, 600};
  for (uint32_t d = 0; d < 6; ++d) {
    p.draw(0x90, 0, counts[d]);
    for (uint32_t v = 0; v < counts[d]; ++v) {
      p.f32(static_cast<float>(v % 64)).f32(static_cast<float>(d)).f32(0).u32(0xFF00FF00u + v);
    }
    p.bp(0x48000000u + d).u8(0x00).u8(0x4F);
  }
  const std::vector<uint8_t> bytes = p.bytes;
  struct Store {
    uint32_t value;
    uint32_t size;
  };
  struct View {
    uint64_t pending;
    uint32_t ringPos;
    uint16_t token;
    size_t draws;
    std::string dump;
    bool operator==(const View&) const = default;
  };
  const auto view = [&] {
    testing::internal::CaptureStderr();
    DumpPipeRing();
    return View{g_hleGxState.pending, g_pipeRingPos, g_gxPeToken, services.draws.size(),
                testing::internal::GetCapturedStderr()};
  };
  // Seeds 1 and 2 mix widths; 3 and 4 store whole words where they can.
  for (uint32_t seed = 1; seed <= 4; ++seed) {
    SCOPED_TRACE(seed);
    std::mt19937 random(seed);
    std::vector<Store> stores;
    std::vector<bool> lookAfter;
    for (size_t at = 0; at < bytes.size();) {
      const uint32_t pick = seed <= 2 ? random() % 8 : 7;
      uint32_t size = pick == 0 ? 1 : pick == 1 ? 2 : 4;
      size = std::min<uint32_t>(size, static_cast<uint32_t>(bytes.size() - at));
      if (size == 3) size = 2;
      uint32_t value = 0;
      for (uint32_t i = 0; i < size; ++i) value = value << 8 | bytes[at + i];
      stores.push_back({value, size});
      // A look settles the window; the next general store opens it again.
      lookAfter.push_back(random() % (seed <= 2 ? 97 : 1999) == 0);
      at += size;
    }
    // The renderer calls and the token after every store.
    std::vector<std::pair<size_t, uint16_t>> directEffects;
    std::vector<std::pair<size_t, uint16_t>> coreEffects;
    std::vector<View> direct;
    TearDown();  // a fresh renderer for each run: it caches what it built
    SetUp();
    for (size_t i = 0; i < stores.size(); ++i) {
      HleFifoWrite(stores[i].value, stores[i].size);
      directEffects.emplace_back(services.calls.size(), g_gxPeToken);
      if (lookAfter[i]) direct.push_back(view());
    }
    direct.push_back(view());
    const Captured directDraws = Capture(services);
    ASSERT_EQ(directDraws.vertexCounts.size(), 6u);

    std::vector<View> core;
    TearDown();
    SetUp();
    GxPipe::SetSink(&GxFifoPipe::Sink());
    size_t windowWords = 0;
    for (size_t i = 0; i < stores.size(); ++i) {
      if (stores[i].size == 4 && GxPipe::g_storeWindow.wordEnd - GxPipe::g_storeWindow.next >= 4) ++windowWords;
      if (stores[i].size == 1) GX_HLE_FIFO_Write8(stores[i].value);
      if (stores[i].size == 2) GX_HLE_FIFO_Write16(stores[i].value);
      if (stores[i].size == 4) GX_HLE_FIFO_Write32(stores[i].value);
      coreEffects.emplace_back(services.calls.size(), g_gxPeToken);
      if (lookAfter[i]) core.push_back(view());
    }
    core.push_back(view());
    GxPipe::SetSink(nullptr);
    EXPECT_GT(windowWords, stores.size() / 4);
    EXPECT_EQ(coreEffects, directEffects);
    EXPECT_EQ(core, direct);
    EXPECT_EQ(Capture(services), directDraws);
  }
}


// A store of the walk below: its width and value and the guest address of
// the code making it; or, with size 0, an event between stores.
enum class WalkEvent : uint8_t {
  kStore,
  kOtherSink,
  kBridgeSink,
  kBeginRecording,
  kEndRecording,
  kLook,
  kSdkEnd,       // GX__End cutting off the draw
  kSdkBeginEnd,  // GX__Begin and GX__End cutting it off
};
struct WalkStep {
  WalkEvent event;
  uint32_t value = 0;
  uint32_t size = 0;
  uint32_t guest = 0;
};

// The first slot where the ring differs from a ring of whole entries of
// every store made (a word's slot holds only its size), or "" when none.
std::string RingAgainstModel(const std::vector<MadeStore>& made) {
  if (g_pipeRingPos != made.size()) return "position " + std::to_string(g_pipeRingPos) + " of " + std::to_string(made.size());
  for (size_t n = made.size() > kPipeRingSize ? made.size() - kPipeRingSize : 0; n < made.size(); ++n) {
    const uint32_t slot = static_cast<uint32_t>(n % kPipeRingSize);
    const MadeStore& m = made[n];
    const bool narrowMatches =
        m.size == 4 || (g_pipeRing.value[slot] == m.value && g_pipeRing.guestAddress[slot] == m.guestAddress);
    if (g_pipeRing.size[slot] != m.size || !narrowMatches) return "store " + std::to_string(n);
  }
  for (size_t n = made.size(); n < kPipeRingSize; ++n) {
    if (g_pipeRing.size[n] != 0) return "slot " + std::to_string(n) + " written";
  }
  return "";
}

// Random streams of every packet the pipe decodes (direct and indexed
// layouts, raw and re-issued draws, BP and XF loads, no-op bytes, draws of
// zero vertices and the junk after them), cut at each field's own width as
// the game stores them or at random widths, each store with a random guest
// address; between the stores another sink taken and given back, display
// lists recorded, and looks. Through the core's entries, where stores of
// every width fill the bridge's window, and straight into HleFifoWrite,
// both roads leave the same pipe (pending bytes, ring, token, decoder
// state), the same renderer calls and draws, the same recorded lists and
// the same lines on standard error; and the ring, at every look and before
// the window is settled, is a ring of whole entries of the stores that
// reached the pipe, in order.
TEST_F(GxFifoPipeTest, CoreStoresOfEveryWidthMatchDirectStoresAndTheRingModel) {
  constexpr uint32_t kPositions = 0x80102000;
  constexpr uint32_t kColours = 0x80103000;
  constexpr uint32_t kRecording = 0x80400000;
  constexpr uint32_t kRecordingSize = 0x2000;
  constexpr uint32_t kArrayLength = 64;
  std::array<uint32_t, 4> windowStores{};  // by width, through the core's window
  std::array<uint32_t, 4> coreStores{};    // by width
  uint64_t resyncs = 0;
  uint64_t cuts = 0;  // draws the SDK's primitive calls cut off
  for (uint32_t seed = 1; seed <= 6; ++seed) {
    SCOPED_TRACE(testing::Message() << "seed " << seed);
    std::mt19937 random(seed);
    const auto pick = [&](uint32_t n) { return static_cast<uint32_t>(random() % n); };
    std::vector<WalkStep> steps;
    uint32_t guest = 0x80004000;
    const auto put = [&](uint32_t value, uint32_t size) {
      if (pick(4) == 0) guest = 0x80004000u + 4 * pick(0x4000);
      steps.push_back({WalkEvent::kStore, value & (size == 4 ? 0xFFFFFFFFu : (1u << 8 * size) - 1), size, guest});
    };
    bool indexed = false;
    bool wideColours = false;  // indexed: 8-bit position and 16-bit colour indices, else the other way
    bool resynchronising = false;
    bool recording = false;
    bool otherSink = false;
    while (steps.size() < 6000) {
      // One piece of stream, as the stores of its fields, and what follows it.
      std::vector<std::pair<uint32_t, uint32_t>> fields;  // value, size
      std::optional<WalkEvent> cut;
      const auto u8 = [&](uint32_t v) { fields.emplace_back(v & 0xFF, 1); };
      const auto u16 = [&](uint32_t v) { fields.emplace_back(v & 0xFFFF, 2); };
      const auto u32 = [&](uint32_t v) { fields.emplace_back(v, 4); };
      const auto cp = [&](uint32_t reg, uint32_t v) {
        u8(0x08);
        u8(reg);
        u32(v);
      };
      // The first piece is a layout.
      switch (steps.empty() ? 0 : pick(8)) {
        case 0:
          indexed = pick(2) == 0;
          if (indexed) {
            wideColours = pick(2) == 0;
            cp(0x50, (wideColours ? 2u : 3u) << 9 | (wideColours ? 3u : 2u) << 13);
            cp(0xA0, kPositions);
            cp(0xB0, 12);
            cp(0xA2, kColours);
            cp(0xB2, 4);
          } else {
            cp(0x50, 1u << 9 | 1u << 13);
          }
          cp(0x70, 1u | 4u << 1 | 1u << 13 | 5u << 14);
          break;
        case 1:
        case 2:
        case 3: {
          static constexpr uint8_t kPrimitives[] = {0x90, 0x98, 0xA0, 0xB8};
          const uint32_t count = pick(10) == 0 ? 0 : 1 + pick(48);
          u8(kPrimitives[pick(4)]);
          u16(count);
          // Now and then the SDK's primitive calls cut the draw off.
          const uint32_t given = count != 0 && pick(6) == 0 ? pick(count) : count;
          if (given != count) cut = pick(2) == 0 ? WalkEvent::kSdkEnd : WalkEvent::kSdkBeginEnd;
          for (uint32_t v = 0; v < given; ++v) {
            if (indexed && wideColours) {
              u8(pick(kArrayLength));
              u16(pick(kArrayLength));
            } else if (indexed) {
              u16(pick(kArrayLength));
              u8(pick(kArrayLength));
            } else {
              u32(std::bit_cast<uint32_t>(static_cast<float>(pick(64)) / 8));
              u32(std::bit_cast<uint32_t>(static_cast<float>(pick(64)) / 8));
              u32(0);
              u32(static_cast<uint32_t>(random()));
            }
          }
          if (count == 0) {
            // Junk the resynchronisation drops: wider stores, bytes that are no opcode.
            ++resyncs;
            for (uint32_t j = pick(6); j > 0; --j) {
              if (pick(2) == 0) u8(0x50 + pick(16)); else fields.emplace_back(static_cast<uint32_t>(random()) & 0xFFFF, 2);
            }
          }
          break;
        }
        case 4:
          u8(0x61);
          u32((pick(2) == 0 ? 0x48000000u : 0x47000000u) | pick(0x10000));
          break;
        case 5:
          for (uint32_t j = 1 + pick(6); j > 0; --j) u8(pick(2) == 0 ? 0x00 : 0x48 + pick(8));
          break;
        case 6: {
          const uint32_t words = 1 + pick(12);
          u8(0x10);
          u16(words - 1);
          u16(0x0000);
          for (uint32_t j = 0; j < words; ++j) u32(std::bit_cast<uint32_t>(1.0f + static_cast<float>(j)));
          break;
        }
        default: {
          // Between pieces: another sink, a recording, a look.
          const uint32_t what = pick(6);
          if (what == 0) {
            steps.push_back({otherSink ? WalkEvent::kBridgeSink : WalkEvent::kOtherSink});
            otherSink = !otherSink;
          } else if (what == 1) {
            steps.push_back({recording ? WalkEvent::kEndRecording : WalkEvent::kBeginRecording});
            recording = !recording;
          } else {
            steps.push_back({WalkEvent::kLook});
          }
          continue;
        }
      }
      // After a draw of zero vertices, a piece whose first store is its opcode
      // byte resynchronises; else the same bytes at random widths may too.
      const bool natural = resynchronising || pick(3) != 0;
      resynchronising = fields.size() >= 3 && fields[1].first == 0 && fields[0].second == 1 &&
                        fields[0].first >= 0x80 && fields[0].first < 0xC0;
      if (natural) {
        for (const auto& [value, size] : fields) put(value, size);
        if (cut) steps.push_back({*cut});
        continue;
      }
      std::vector<uint8_t> bytes;
      for (const auto& [value, size] : fields) {
        for (uint32_t i = size; i > 0; --i) bytes.push_back(static_cast<uint8_t>(value >> 8 * (i - 1)));
      }
      for (size_t at = 0; at < bytes.size();) {
        uint32_t size = 1u << pick(3);
        while (at + size > bytes.size()) size /= 2;
        uint32_t value = 0;
        for (uint32_t i = 0; i < size; ++i) value = value << 8 | bytes[at + i];
        put(value, size);
        at += size;
      }
      if (cut) steps.push_back({*cut});
    }
    steps.push_back({WalkEvent::kLook});

    struct Road {
      std::vector<std::pair<size_t, uint16_t>> effects;  // renderer calls and token after each step
      std::vector<std::string> looks;
      std::vector<MadeStore> made;  // the stores that reached the pipe, in order
      std::vector<GxPipe::RecordingSink::Entry> other;
      std::vector<uint8_t> recorded;
      Captured draws;
      std::string log;
    } road[2];
    for (const bool core : {false, true}) {
      SCOPED_TRACE(core ? "core" : "direct");
      Road& r = road[core ? 1 : 0];
      TearDown();
      SetUp();
      const RecompMod::ExecutionAddressScope restoresTheAddress(0);
      GxFifoPipeTesting::SetRawDirectDraws(seed % 2 == 0);
      for (uint32_t i = 0; i < kArrayLength * 3; ++i) {
        Memory::Write32(kPositions + 4 * i, std::bit_cast<uint32_t>(static_cast<float>(i % 7) / 4));
      }
      for (uint32_t i = 0; i < kArrayLength; ++i) Memory::Write32(kColours + 4 * i, 0x10203040u * i);
      for (uint32_t i = 0; i < kRecordingSize; i += 4) Memory::Write32(kRecording + i, 0);
      GxPipe::RecordingSink other;
      bool toOther = false;
      if (core) GxPipe::SetSink(&GxFifoPipe::Sink());
      testing::internal::CaptureStderr();
      for (size_t i = 0; i < steps.size(); ++i) {
        const WalkStep& step = steps[i];
        switch (step.event) {
          case WalkEvent::kStore: {
            RecompMod::g_currentTranslatedExecutionAddress = step.guest;
            if (!toOther && !g_dlRecordState.active) r.made.push_back({step.value, step.size, step.guest});
            if (core) {
              const GxPipe::StoreWindow& w = GxPipe::g_storeWindow;
              uint8_t* const end = step.size == 1 ? w.end : step.size == 2 ? w.halfEnd : w.wordEnd;
              if (end - w.next >= step.size) ++windowStores[step.size - 1];
              ++coreStores[step.size - 1];
              if (step.size == 1) GX_HLE_FIFO_Write8(step.value);
              if (step.size == 2) GX_HLE_FIFO_Write16(step.value);
              if (step.size == 4) GX_HLE_FIFO_Write32(step.value);
            } else if (toOther) {
              other.Write(step.value, step.size);
            } else {
              HleFifoWrite(step.value, step.size);
            }
            break;
          }
          case WalkEvent::kOtherSink:
            toOther = true;
            if (core) GxPipe::SetSink(&other);
            break;
          case WalkEvent::kBridgeSink:
            toOther = false;
            if (core) GxPipe::SetSink(&GxFifoPipe::Sink());
            break;
          case WalkEvent::kBeginRecording:
            BeginDisplayListRecording(kRecording, kRecordingSize);
            break;
          case WalkEvent::kEndRecording:
            EndDisplayListRecording();
            break;
          case WalkEvent::kSdkEnd:
            ++cuts;
            GX__End();
            break;
          case WalkEvent::kSdkBeginEnd:
            ++cuts;
            GX__Begin(0x90, 0, 3);
            GX__End();
            break;
          case WalkEvent::kLook: {
            const std::string ring = RingAgainstModel(r.made);
            ASSERT_EQ(ring, "") << "step " << i;
            SettlePipeStores();
            const HleGxState& s = g_hleGxState;
            std::string look = std::to_string(s.pending) + " " + std::to_string(s.inPrimitive) + " " +
                               std::to_string(g_dropRawVertices) + " " + std::to_string(services.draws.size()) + ":";
            for (uint64_t b = 0; b < s.pending; ++b) look += std::to_string(s.fifo[s.readOffset + b]) + ",";
            r.looks.push_back(look);
            break;
          }
        }
        r.effects.emplace_back(services.calls.size(), g_gxPeToken);
      }
      GxPipe::SetSink(nullptr);
      // The pipe's own lines (the memory's carry host stacks).
      std::istringstream lines(testing::internal::GetCapturedStderr());
      for (std::string line; std::getline(lines, line);) {
        if (line.starts_with("[gx]")) r.log += line + "\n";
      }
      r.other = other.Entries();
      for (uint32_t i = 0; i < kRecordingSize; ++i) r.recorded.push_back(Memory::Read8(kRecording + i));
      r.draws = Capture(services);
    }
    ASSERT_EQ(road[1].made.size(), road[0].made.size());
    const auto split = std::mismatch(road[0].effects.begin(), road[0].effects.end(), road[1].effects.begin(),
                                     road[1].effects.end());
    ASSERT_EQ(split.first, road[0].effects.end())
        << "the roads part at step " << (split.first - road[0].effects.begin()) << " (event "
        << static_cast<int>(steps[static_cast<size_t>(split.first - road[0].effects.begin())].event) << ")";
    EXPECT_EQ(road[1].looks, road[0].looks);
    EXPECT_EQ(road[1].log, road[0].log);
    EXPECT_EQ(road[1].recorded, road[0].recorded);
    EXPECT_EQ(road[1].draws, road[0].draws);
    ASSERT_EQ(road[1].other.size(), road[0].other.size());
    for (size_t i = 0; i < road[0].other.size(); ++i) {
      ASSERT_EQ(road[1].other[i].value, road[0].other[i].value) << i;
      ASSERT_EQ(road[1].other[i].size, road[0].other[i].size) << i;
    }
  }
  // Every width reaches the window, and the walk makes draws of zero
  // vertices.
  // (Words inside a primitive, and those that complete a packet, call; a
  // draw cut off leaves fewer words outside one.)
  EXPECT_GT(windowStores[0], coreStores[0] / 5);
  EXPECT_GT(windowStores[1], coreStores[1] / 8);
  EXPECT_GT(windowStores[3], coreStores[3] / 15);
  EXPECT_GT(resyncs, 30u);
  EXPECT_GT(cuts, 30u);
}

}  // namespace
}  // namespace bridge_test
