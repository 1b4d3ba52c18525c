// Staging streams without a device: appends, sizing, capacity and the map
// generations. With no staging buffer attached the streams are plain owning
// buffers, which is exactly what the append and capacity rules see.
#include "easel/common.h"
#include "easel/config.h"
#include "easel/gfx/gfx_testing.h"
#include "easel/gfx/render_pass.h"
#include "easel/gfx/resolve.h"
#include "easel/gfx/staging.h"
#include "tests/easel/log_capture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <limits>
#include <numeric>
#include <string>
#include <vector>

namespace {

using namespace easel::gfx;
using easel::ByteBuffer;
using easel_test::LogCapture;

// Works out ranges, sizes and refusals of the four staging streams by hand and compares them with
// what the staging calls give. The streams, limits, alignments and suspended pass are
// process-wide, so the Staging fixture sets them before a test and clears them after it. Where
// fullness matters, limits of about 1 KiB replace the real region sizes. The map tests pair a
// request with its answer by generation, and the death tests run the fatal paths in a child
// process.
constexpr uint64_t kMiB = 1u << 20;

// Turns the outcome of a call into text, so that a refusal and its wording are checked at once.
// The call's return value is dropped: a space check that answers false looks the same here as one
// that answers true.
std::string error_of(const std::function<void()>& call) {
  try {
    call();
  } catch (const StagingCapacityError& error) {
    return error.what();
  }
  return "(no StagingCapacityError)";
}

// A device with WebGPU's default 256-byte alignments, so the sizes below are
// the ones the renderer documents; every stream empty.
class Staging : public ::testing::Test {
 protected:
  void SetUp() override {
    test_seams::set_staging_alignments_for_testing(256, 256);
    set_staging_capacity_limits_for_testing(kStagingRegionSizes);
    // reset() gives up the storage as well as the contents, so offsets in the tests start from 0.
    for (ByteBuffer* stream : {&g_verts, &g_uniforms, &g_indices, &g_storage}) stream->reset();
    g_suspendedEfbPass.reset();
    g_suspendedEfbBytes = {};
    // The copy must come before the callback is replaced, or TearDown would restore the capturing
    // callback.
    saved_ = easel::g_config;
    easel::g_config.logCallback = &LogCapture::callback;
    LogCapture::clear();
  }
  void TearDown() override {
    for (ByteBuffer* stream : {&g_verts, &g_uniforms, &g_indices, &g_storage}) stream->reset();
    g_suspendedEfbPass.reset();
    g_suspendedEfbBytes = {};
    set_staging_capacity_limits_for_testing(kStagingRegionSizes);
    test_seams::set_staging_alignments_for_testing(0, 0);
    easel::g_config = saved_;
  }
  EaselInitConfig saved_{};
};

// Uniform and storage pushes are padded to 256-byte slots, while vertex and index pushes keep
// their exact length, so 6 and 3 vertex bytes lie end to end. An empty uniform push still takes a
// zeroed slot; an empty vertex push takes nothing.
TEST_F(Staging, PushesTakeAlignedSlotsAndReportTheirRanges) {
  const std::vector<uint8_t> bytes(100, 0xAB);
  g_uniforms.append_zeroes(512);  // a block already there

  const Range empty = push_uniform(nullptr, 0);
  EXPECT_EQ(empty, (Range{512, 256}));
  EXPECT_EQ(g_uniforms.size(), 768u);
  EXPECT_TRUE(std::all_of(g_uniforms.data() + 512, g_uniforms.data() + 768, [](uint8_t b) { return b == 0; }));

  const Range hundred = push_uniform(bytes.data(), 100);
  EXPECT_EQ(hundred, (Range{768, 256}));
  EXPECT_EQ(g_uniforms.size() % 256, 0u);
  EXPECT_EQ(g_uniforms.data()[768 + 99], 0xAB);
  EXPECT_EQ(g_uniforms.data()[768 + 100], 0);

  EXPECT_EQ(push_storage(bytes.data(), 100), (Range{0, 256}));
  EXPECT_EQ(push_verts(nullptr, 0), (Range{0, 0}));
  EXPECT_EQ(push_verts(bytes.data(), 6), (Range{0, 6}));
  EXPECT_EQ(push_verts(bytes.data(), 3), (Range{6, 3}));
  EXPECT_EQ(push_indices(bytes.data(), 2), (Range{0, 2}));
  // The order is vertices, uniforms, indices, storage: 6 + 3, 512 + 256 + 256, 2, and one slot of
  // 256.
  EXPECT_EQ(staging_usage(), (StagingSizes{9, 1024, 2, 256}));
}

// A map reserves the rounded length in the stream and returns a view onto it with size 0, so the
// caller's appends land in the stream itself. Here the streams own their memory and may move when
// they grow, so a view must be filled before the next append to the same stream.
TEST_F(Staging, MapsReserveFixedViewsThatCallersFill) {
  const uint32_t word = 0x11223344;
  auto [vertices, vertexRange] = map_verts(6);
  EXPECT_EQ(vertexRange, (Range{0, 8}));
  EXPECT_FALSE(vertices.owned());
  EXPECT_EQ(vertices.size(), 0u);
  EXPECT_EQ(vertices.capacity(), 8u);
  vertices.append(&word, 4);
  EXPECT_EQ(std::memcmp(g_verts.data(), &word, 4), 0);
  EXPECT_EQ(g_verts.data()[6] | g_verts.data()[7], 0);  // the fill is zeroed

  auto [uniform, uniformRange] = map_uniform(0);
  EXPECT_EQ(uniformRange, (Range{0, 256}));
  EXPECT_EQ(uniform.capacity(), 256u);

  // The marks are the first and last of the 48 source bytes, so a copy that is shifted or cut
  // short shows.
  g_uniforms.data()[0] = 0x5A;
  g_uniforms.data()[47] = 0xA5;
  auto [copy, copyRange] = copy_uniform(Range{0, 48});
  EXPECT_EQ(copyRange, (Range{256, 256}));
  EXPECT_EQ(g_uniforms.data()[256], 0x5A);
  EXPECT_EQ(g_uniforms.data()[256 + 47], 0xA5);
  EXPECT_EQ(align_uniform(48), 256u);
  EXPECT_EQ(align_uniform(257), 512u);
}

TEST_F(Staging, SizingCountsWholeSlotsAndRefusesOverflow) {
  EXPECT_EQ(staging_uniform_bytes(0), 256u);
  EXPECT_EQ(staging_uniform_bytes(1), 256u);
  EXPECT_EQ(staging_uniform_bytes(256), 256u);
  EXPECT_EQ(staging_storage_bytes(300), 512u);
  // Rounding the largest 64-bit length up to a slot would wrap round to a small number, so it is
  // refused instead.
  EXPECT_EQ(error_of([] { staging_uniform_bytes(std::numeric_limits<uint64_t>::max()); }),
            "Staging allocation size overflow");
  test_seams::set_staging_alignments_for_testing(0, 0);
  EXPECT_EQ(staging_uniform_bytes(100), 100u);  // no alignment: the length
}

TEST_F(Staging, TestLimitsMustFitThePhysicalRegions) {
  EXPECT_EQ(error_of([] {
              set_staging_capacity_limits_for_testing({3 * kMiB, 24 * kMiB, 2 * kMiB, 8 * kMiB + 1});
            }),
            "Test staging capacity exceeds physical buffer");
  g_verts.append_zeroes(100);
  ASSERT_TRUE(staging_has_space({0, 0, 0, 0}));
  // Sealing a batch raised the high-water marks; new limits start them over.
  set_staging_capacity_limits_for_testing({1024, 64 * 1024, 1024, 1024});
  EXPECT_EQ(staging_high_water(), (StagingSizes{0, 0, 0, 0}));
}

TEST_F(Staging, CapacityTellsAFullBatchFromAnImpossibleOperation) {
  // Uniform reserve with 256-byte slots: 3840 + 32 x 256 = 12,032 bytes.
  set_staging_capacity_limits_for_testing({1024, 12032 + 1024, 1024, 1024});
  // The reserve comes off the uniform limit first, which leaves 1024 bytes; a request for exactly
  // that much fits.
  EXPECT_TRUE(staging_has_space({1024, 1024, 1024, 1024}));
  g_verts.append_zeroes(600);
  // 600 + 600 = 1200 is over 1024, but 600 alone is not, so the answer is false and a split can
  // help. 600 + 424 = 1024 just fits.
  EXPECT_FALSE(staging_has_space({600, 0, 0, 0}));  // fits only an empty batch
  EXPECT_TRUE(staging_has_space({424, 0, 0, 0}));

  const uint64_t splits = staging_split_count();
  // 1025 bytes would not fit an empty batch either, so this throws rather than answering false.
  EXPECT_EQ(error_of([] { staging_has_space({1025, 0, 0, 0}); }),
            "GPU operation exceeds staging capacity including retained EFB data");
  EXPECT_EQ(error_of([] { ensure_staging_space({0, 1025, 0, 0}); }),
            "GPU operation exceeds staging capacity including retained EFB data");
  EXPECT_EQ(staging_split_count(), splits);  // refused before any split

  // A uniform limit below the reserve leaves no room at all.
  set_staging_capacity_limits_for_testing({1024, 12000, 1024, 1024});
  EXPECT_EQ(error_of([] { staging_has_space({0, 0, 0, 0}); }),
            "GPU operation exceeds staging capacity including retained EFB data");
}

TEST_F(Staging, RetainedEfbBytesCountAgainstEveryStream) {
  set_staging_capacity_limits_for_testing({1024, 12032 + 1024, 1024, 1024});
  g_suspendedEfbPass.emplace();
  g_suspendedEfbBytes = {1000, 0, 0, 0};
  g_verts.append_zeroes(1000);
  // Retained bytes are added to the request when deciding whether it can ever fit: 1000 + 25 is
  // past 1024, 1000 + 24 is not. They are not added again to the 1000 bytes already in g_verts, or
  // 24 would be refused too.
  EXPECT_EQ(error_of([] { staging_has_space({25, 0, 0, 0}); }),
            "GPU operation exceeds staging capacity including retained EFB data");
  EXPECT_TRUE(staging_has_space({24, 0, 0, 0}));
  // g_suspendedEfbBytes still holds 1000 after this, but it counts only while a pass is suspended.
  g_suspendedEfbPass.reset();
  EXPECT_FALSE(staging_has_space({25, 0, 0, 0}));  // only full now, no longer impossible
}

// Without a frame nothing staged has a pass to go into (the draws were
// dropped): a split lets it go with a warning instead of throwing into the
// game, and the space is there again.
TEST_F(Staging, ASplitOutsideAFrameDropsWhatWasStaged) {
  g_currentRenderPass = kNoRenderPass;
  test_seams::reset_unframed_staging_drops();
  set_staging_capacity_limits_for_testing({1024, 12032 + 1024, 1024, 1024});
  g_verts.append_zeroes(1000);
  // The two streams hold 1000 + 24 = 1024 bytes, the total in the warning. The request below needs
  // 1000 + 100 vertex bytes, which forces the split.
  g_indices.append_zeroes(24);
  EXPECT_EQ(error_of([] { ensure_staging_space({100, 0, 0, 0}); }), "(no StagingCapacityError)");
  EXPECT_EQ(staging_usage(), (StagingSizes{0, 0, 0, 0}));
  EXPECT_TRUE(LogCapture::contains("easel::gfx", "Dropping 1024 bytes of GX work staged while no frame was active"))
      << LogCapture::dump();
  // What never fits still says so.
  EXPECT_EQ(error_of([] { ensure_staging_space({2048, 0, 0, 0}); }),
            "GPU operation exceeds staging capacity including retained EFB data");
}

TEST_F(Staging, AnAnswerToAnOlderMapRequestChangesNothing) {
  // A reset gives up a request whose answer may still arrive. The generation keeps that late
  // answer from marking a newer request as mapped. A return of 0 from request() means that no new
  // request was made.
  StagingMapState state;
  const uint64_t first = state.request();
  EXPECT_EQ(state.state(), StagingMapState::kRequested);
  EXPECT_EQ(state.request(), 0u);  // already pending
  state.reset();                   // unmapped again before the answer came
  const uint64_t second = state.request();
  EXPECT_NE(first, second);
  EXPECT_FALSE(state.answer(first, true));
  EXPECT_EQ(state.state(), StagingMapState::kRequested);
  EXPECT_TRUE(state.answer(second, true));
  EXPECT_EQ(state.state(), StagingMapState::kMapped);
  EXPECT_FALSE(state.answer(second, false));  // answered already
  EXPECT_EQ(state.state(), StagingMapState::kMapped);
  state.wait_for_progress();  // not pending: returns at once
}

TEST_F(Staging, ACancelledMapWarnsAndAStaleOneIsSilent) {
  // s_mappingState is shared by the whole program, so the old generation is read rather than
  // assumed.
  const uint64_t stale = s_mappingState.generation();
  s_mappingState.reset();
  const uint64_t generation = s_mappingState.request();
  on_staging_map_answer(WGPUMapAsyncStatus_Aborted, "gone", stale);
  EXPECT_TRUE(LogCapture::lines().empty());
  // Aborting the current request is not fatal: it logs one warning and returns the state to
  // unmapped.
  on_staging_map_answer(WGPUMapAsyncStatus_Aborted, "buffer destroyed", generation);
  ASSERT_EQ(LogCapture::lines().size(), 1u);
  EXPECT_EQ(LogCapture::lines()[0].message, "Buffer mapping Aborted: buffer destroyed");
  EXPECT_EQ(LogCapture::lines()[0].level, EASEL_LOG_WARNING);
  EXPECT_EQ(s_mappingState.state(), StagingMapState::kUnmapped);
  s_mappingState.reset();
}

TEST(StagingDeathTest, AFailedMapEndsTheProgram) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The statement runs in a child process, so the callback and the pending request set in it do
  // not reach this one. An Error status ends the program, where Aborted only warns.
  EXPECT_DEATH(
      {
        easel::g_config.logCallback = &easel_test::print_log_to_stderr;
        s_mappingState.reset();
        const uint64_t generation = s_mappingState.request();
        on_staging_map_answer(WGPUMapAsyncStatus_Error, "out of memory", generation);
      },
      "level=4 module=easel::gfx message=Buffer mapping failed: Error out of memory");
}

TEST(StagingDeathTest, AnAppendPastAFixedViewEndsTheProgram) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // A view does not own its memory and cannot grow: 12 of 16 bytes fit, and 5 more would need 17.
  // The message gives the bytes in use before the refused append.
  EXPECT_DEATH(
      {
        easel::g_config.logCallback = &easel_test::print_log_to_stderr;
        uint8_t region[16]{};
        ByteBuffer view = ByteBuffer::view(region, sizeof(region));
        view.append_zeroes(12);
        view.append_zeroes(5);
      },
      "Append of 5 bytes overruns a fixed buffer view \\(12 of 16 bytes in use\\)");
}

// Capacity grows to the larger of twice the old one and the size needed. With 11 bytes in 20,
// adding 100 needs 111, more than 40. Adding 3 more needs 114, so 111 doubles to 222, the capacity
// seen after the move.
TEST(ByteBuffer, OwningBuffersGrowByDoublingOrToTheNeed) {
  ByteBuffer buffer;
  EXPECT_TRUE(buffer.owned());
  EXPECT_EQ(buffer.data(), nullptr);
  buffer.append_zeroes(10);
  EXPECT_EQ(buffer.capacity(), 10u);  // first allocation: exactly the need
  buffer.append_zeroes(1);
  EXPECT_EQ(buffer.capacity(), 20u);  // doubled
  buffer.append_zeroes(100);
  EXPECT_EQ(buffer.capacity(), 111u);  // the need beats doubling
  const uint8_t bytes[3] = {1, 2, 3};
  buffer.append(bytes, 3);
  EXPECT_EQ(buffer.size(), 114u);
  EXPECT_EQ(buffer.data()[113], 3);
  ByteBuffer moved = std::move(buffer);
  EXPECT_EQ(moved.size(), 114u);
  EXPECT_EQ(buffer.data(), nullptr);
  EXPECT_TRUE(buffer.owned());
  // clear() drops the contents and keeps the storage for reuse, while reset() gives up both.
  moved.clear();
  EXPECT_EQ(moved.capacity(), 222u);
  moved.reset();
  EXPECT_EQ(moved.capacity(), 0u);
}

}  // namespace
