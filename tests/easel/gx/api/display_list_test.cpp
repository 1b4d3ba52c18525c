// Display lists of the GX API: recording with the shadow saved and restored,
// where pending state goes at begin and end, the emptiness test, calls while
// recording (inlined), calls that decode (after the FIFO buffer, with the
// replay flag, split across staging batches) and their capacity error.
#include "easel/gfx/staging.h"
#include "tests/easel/gx/api/api_test_support.h"

namespace api_test {
namespace {

// A list of one draw of three 16-byte vertices in format 0 (declared in the
// list unless asked), then a clear-depth write.
std::vector<uint8_t> list_with_a_draw(uint32_t clearDepth, bool bigEndian = true, bool declare = true) {
  std::vector<uint8_t> list;
  auto w = packets_into(list, bigEndian);
  if (declare) {
    use_position_color_format(w);
  }
  w.draw(GX_DRAW_TRIANGLES, 0, 3);
  // The 48 bytes are the three vertices of 16 bytes each; with fewer, the decoder would take the
  // write that follows as vertex data.
  for (int i = 0; i < 48; ++i) {
    w.u8(0);
  }
  // Comes after the draw as a marker: the value reaches the state only if decoding gets past the
  // vertices.
  w.bp(0x51, clearDepth);
  return list;
}

TEST_F(ApiTest, ARecordedDescriptorStaysInTheListAndTheShadowIsRestored) {
  // Flushed before the snapshot, so the position descriptor is no longer pending and the
  // comparison below sees only what recording changed.
  GXSetVtxDesc(GX_VA_POS, GX_DIRECT);
  GXFlush();
  take_bytes();
  const GXShadowData before = sGXData;

  // The fill value shows whether anything is written beyond the returned length.
  std::vector<uint8_t> list(96, 0xAA);
  GXBeginDisplayList(list.data(), 96);
  EXPECT_EQ(sGXData.inDispList, 1u);
  GXSetVtxDesc(GX_VA_CLR0, GX_DIRECT);
  EXPECT_EQ(GXEndDisplayList(), 32u);
  EXPECT_EQ(sGXData, before) << "the descriptor set inside the list is not the API's current one";
  EXPECT_EQ(get_buffer_size(), 0u) << "nothing went into the FIFO buffer";

  std::vector<uint8_t> recorded(list.begin(), list.begin() + 32);
  // Two CP packets of 6 bytes and an XF packet of 9 make 21 bytes; zeros pad the list to 32. The
  // first word combines both descriptors, 0x200 for the position and 0x2000 for the colour,
  // because the list starts from the current shadow.
  EXPECT_EQ(describe_packets(std::vector<uint8_t>(recorded.begin(), recorded.begin() + 21)),
            (std::vector<std::string>{"CP 50 00002200", "CP 60 00000000", "XF 1008 00000001"}));
  EXPECT_EQ(std::vector<uint8_t>(recorded.begin() + 21, recorded.end()), std::vector<uint8_t>(11, 0));
  EXPECT_EQ(list[32], 0xAA);

  GXCallDisplayList(list.data(), 32);
  EXPECT_EQ(g_gxState.vtxDesc[GX_VA_CLR0], GX_DIRECT) << "the list's state arrives when it is called";
}

TEST_F(ApiTest, AListIsEmptyUntilStateIsPendingOrABytesWritten) {
  std::vector<uint8_t> list(64);
  // Outside a recording the answer is false, so false alone does not prove that a list has
  // content.
  EXPECT_FALSE(GXDisplayListIsEmpty()) << "not recording";
  GXBeginDisplayList(list.data(), 64);
  EXPECT_TRUE(GXDisplayListIsEmpty());
  // A descriptor stays in the shadow until a flush. Counting bytes alone would call this list
  // empty although ending it writes packets.
  GXSetVtxDesc(GX_VA_TEX0, GX_DIRECT);
  EXPECT_EQ(get_buffer_size(), 0u);
  EXPECT_FALSE(GXDisplayListIsEmpty()) << "pending state, no byte yet";
  GXEndDisplayList();

  GXBeginDisplayList(list.data(), 64);
  GXCmd1u8(0x48);
  EXPECT_FALSE(GXDisplayListIsEmpty()) << "one byte";
  EXPECT_EQ(GXEndDisplayList(), 32u);
  EXPECT_FALSE(GXDisplayListIsEmpty());
}

// State set before the begin must not slip into the list, or it would be missing until the list is
// called. State still pending at the end belongs to the list and has to be written before the
// shadow is restored.
TEST_F(ApiTest, StatePendingAtBeginGoesToTheFifoBufferAndAtEndToTheListsTail) {
  GXSetVtxDesc(GX_VA_POS, GX_DIRECT);
  std::vector<uint8_t> list(64);
  GXBeginDisplayList(list.data(), 64);
  EXPECT_EQ(take_packets(), (std::vector<std::string>{"CP 50 00000200", "CP 60 00000000", "XF 1008 00000000"}));
  GXSetNumTexGens(2);  // XF at once, generation mode pending
  const uint32_t length = GXEndDisplayList();
  ASSERT_EQ(length, 32u);
  // One XF packet of 9 bytes and one BP packet of 5. The generation mode and the dirty bits are
  // then back to their values from the begin, so the FIFO buffer does not get the same write
  // later.
  EXPECT_EQ(describe_packets(std::vector<uint8_t>(list.begin(), list.begin() + 14)),
            (std::vector<std::string>{"XF 103F 00000002", "BP 00000002"}));
  EXPECT_EQ(sGXData.genMode, 0u);
  EXPECT_EQ(sGXData.dirtyState, 0u);
}

// The inner list is one byte padded to 32, and its padding is copied too: 1 + 32 = 33. A second
// call needs 32 bytes where 64 - 33 = 31 remain; writing part of it could leave a cut-off packet
// in the list.
TEST_F(ApiTest, ACallWhileRecordingInlinesTheListWithItsPaddingOrDropsItWhole) {
  std::vector<uint8_t> inner(32);
  GXBeginDisplayList(inner.data(), 32);
  GXCmd1u8(0x48);
  ASSERT_EQ(GXEndDisplayList(), 32u);

  std::vector<uint8_t> outer(64, 0xAA);
  GXBeginDisplayList(outer.data(), 64);
  GXCmd1u8(0x48);
  GXCallDisplayList(inner.data(), 32);
  EXPECT_EQ(easel::gx::fifo::detail::sDlWritePos, 33u);
  GXCallDisplayList(inner.data(), 32);  // 31 bytes left: dropped whole
  EXPECT_EQ(easel::gx::fifo::detail::sDlWritePos, 33u);
  EXPECT_EQ(GXEndDisplayList(), 64u);
  EXPECT_EQ(outer[0], 0x48);
  EXPECT_EQ(std::vector<uint8_t>(outer.begin() + 1, outer.begin() + 33), inner);
  EXPECT_EQ(services.count("wait_for_frame_worker_sealed"), 0u) << "nothing is drained or decoded";
}

// The clear depth must come from the FIFO buffer, 0x123, and not from the list, whose 0x456 and
// draw lie beyond the length of zero.
TEST_F(ApiTest, ACallOfLengthZeroOnlyDrains) {
  PacketWriter<FifoSink>(FifoSink{}).bp(0x51, 0x000123);
  const std::vector<uint8_t> list = list_with_a_draw(0x000456);
  GXCallDisplayList(list.data(), 0);
  EXPECT_EQ(g_gxState.clearDepth, 0x123u);
  EXPECT_EQ(get_buffer_size(), 0u);
  EXPECT_EQ(services.calls, std::vector<std::string>{"wait_for_frame_worker_sealed"});
  EXPECT_TRUE(services.draws.empty());
}

// Both the FIFO buffer and the list write the clear depth, so the final value gives the order:
// 0x222 if the list came last, 0x111 if it came first.
TEST_F(ApiTest, ACallDecodesAfterTheFifoBufferInEitherByteOrderAsAReplay) {
  struct Case {
    const char* name;
    bool bigEndian;
  };
  for (const Case& c : {Case{"big-endian", true}, Case{"little-endian", false}}) {
    SetUp();
    // The FIFO buffer's write comes first, the list's last; the list's
    // generation mode keeps the z-freeze, as replays do.
    PacketWriter<FifoSink>(FifoSink{}).bp(0x51, 0x000111);
    std::vector<uint8_t> list = list_with_a_draw(0x000222, c.bigEndian);
    // Bit 19 is the z-freeze bit. Staying false although the list sets it is the visible sign that
    // the replay flag was up during decoding; afterwards the flag must be down again.
    packets_into(list, c.bigEndian).bp(0x00, 1u << 19);
    if (c.bigEndian) {
      GXCallDisplayList(list.data(), static_cast<uint32_t>(list.size()));
    } else {
      GXCallDisplayListLE(list.data(), static_cast<uint32_t>(list.size()));
    }
    EXPECT_EQ(g_gxState.clearDepth, 0x222u) << c.name;
    EXPECT_FALSE(g_gxState.zFreeze) << c.name << ": decoded as a replay";
    EXPECT_FALSE(g_replayingDisplayList) << c.name;
    ASSERT_EQ(services.draws.size(), 1u) << c.name;
    EXPECT_EQ(services.draws[0].vertexCount, 3u) << c.name;
  }
}

// Unlike the big-endian call, this one is not inlined: its state arrives at once and the open
// recording gains neither bytes nor pending state.
TEST_F(ApiTest, TheLittleEndianCallDecodesEvenWhileRecording) {
  std::vector<uint8_t> list;
  packets_into(list, false).bp(0x51, 0x000333);
  std::vector<uint8_t> recording(64);
  GXBeginDisplayList(recording.data(), 64);
  GXCallDisplayListLE(list.data(), static_cast<uint32_t>(list.size()));
  EXPECT_TRUE(GXDisplayListIsEmpty());
  GXEndDisplayList();
  EXPECT_EQ(g_gxState.clearDepth, 0x333u);
}

TEST_F(ApiTest, AFirstDrawThatDoesNotFitSplitsTheBatchOnceAndTheReplayGoesOn) {
  // A draw of 48 vertex bytes already in the batch; 60 bytes fit in one.
  services.set_staging_capacity(60);
  const std::vector<uint8_t> first = list_with_a_draw(0x000001);
  GXCallDisplayList(first.data(), static_cast<uint32_t>(first.size()));
  ASSERT_EQ(services.splits(), 0u);

  // Left without declarations so that the draw is the list's first packet; the vertex format comes
  // from the call before. 48 + 48 = 96 bytes exceed 60, so the batch is split, and the 48 then fit
  // in the new one.
  const std::vector<uint8_t> list = list_with_a_draw(0x000002, true, false);
  ASSERT_EQ(list[0], GX_DRAW_TRIANGLES);
  GXCallDisplayList(list.data(), static_cast<uint32_t>(list.size()));
  EXPECT_EQ(services.splits(), 1u);
  EXPECT_EQ(services.draws.size(), 2u);
  EXPECT_EQ(g_gxState.clearDepth, 0x2u) << "what follows the draw was decoded too";
}

// The draw's 48 bytes exceed even an empty batch of 40. One split is tried, and when the draw
// still does not fit an exception ends the call, so the write after the draw is not reached.
TEST_F(ApiTest, ADrawThatFitsNoBatchIsACapacityErrorAndTheReplayFlagIsRestored) {
  services.set_staging_capacity(40);
  const std::vector<uint8_t> list = list_with_a_draw(0x000002);
  // Set explicitly so the check after the throw compares with a known value. A flag left up would
  // make later FIFO decoding behave as a replay.
  g_replayingDisplayList = false;
  try {
    GXCallDisplayList(list.data(), static_cast<uint32_t>(list.size()));
    FAIL() << "the call returned";
  } catch (const easel::gfx::StagingCapacityError& error) {
    EXPECT_STREQ(error.what(), "display list draw does not fit after capacity submission");
  }
  EXPECT_FALSE(g_replayingDisplayList);
  EXPECT_EQ(services.splits(), 1u);
  EXPECT_NE(g_gxState.clearDepth, 0x2u);
}

// A null list is skipped with a log message, but the drain before it still has to happen, so
// earlier FIFO writes are not held back.
TEST_F(ApiTest, ANullListWithBytesIsReportedAndNotRead) {
  PacketWriter<FifoSink>(FifoSink{}).bp(0x51, 0x000123);
  GXCallDisplayList(nullptr, 32);
  GXCallDisplayListLE(nullptr, 32);
  EXPECT_EQ(g_gxState.clearDepth, 0x123u) << "the FIFO buffer is still drained";
  EXPECT_TRUE(LogCapture::contains("easel::gx", "GXCallDisplayList: null display list of 32 bytes, not called"));
  EXPECT_TRUE(LogCapture::contains("easel::gx", "GXCallDisplayListLE: null display list of 32 bytes, not called"));
}

}  // namespace
}  // namespace api_test
