// Frame interpolation over recorded frames: what gets copies, how draws are
// matched across frames and what the copies hold.
#include "easel/gfx/gfx_testing.h"
#include "easel/gfx/staging.h"
#include "easel/gx/frame_interpolation.h"
#include "easel/gx/frame_interpolation_state.h"
#include "easel/gx/gx.h"
#include "tests/easel/gx/frame_interpolation_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace {

using easel::gfx::Range;
using namespace easel::gx;
using namespace easel_test;

using FrameInterpolationRecording = InterpolationBench;
using FrameInterpolationMatching = InterpolationBench;

// Compares bit patterns rather than values, so it is stricter than float equality: a blend that
// rounded the last bit, or turned 0.0 into -0.0, would fail here.
bool same_bytes(const Mat3x4<float>& a, const Mat3x4<float>& b) { return std::memcmp(&a, &b, sizeof(a)) == 0; }

// Sets no rate, so it runs on the one that the reset in SetUp leaves. Begin and finalize may still
// be called in pairs then, but the frame is not counted as sealed.
TEST_F(FrameInterpolationRecording, AtRateZeroFramesEndWithoutInterpolatedPictures) {
  begin_frame_interpolation();
  finalize_frame_interpolation();
  EXPECT_EQ(interpolated_frame_count(), 0u);
  EXPECT_FALSE(has_interpolated_frame());
  const EaselFrameInterpolationDiagnostics d = diagnostics();
  EXPECT_EQ(d.eligible, 0u);
  EXPECT_EQ(d.framesSealed, 0u);
}

// The number of slots follows from the rate: 240 gives three here, while the tests at 120 get one.
// The ranges are handed out while the draw is recorded, but the blended values can be read only
// after finalize, when the previous frame's draws have been matched.
TEST_F(FrameInterpolationRecording, AFirstSeenDrawGetsZeroRangesAndASecondSightingOnePerSlot) {
  set_frame_interpolation_fps(240);
  begin_frame_interpolation();
  EXPECT_EQ(draw_at(1, 0.0f), InterpolationSlotRanges{}) << "seen for the first time";
  finalize_frame_interpolation();
  // The count comes from the rate, not from the draws: it is 3 although the frame's one draw got
  // no copies.
  EXPECT_EQ(interpolated_frame_count(), 3u);

  begin_frame_interpolation();
  const InterpolationSlotRanges ranges = draw_at(1, 40.0f);
  EXPECT_EQ(draw_at(2, 0.0f), InterpolationSlotRanges{}) << "a new key";
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(ranges[i].size, 1024u) << i;
    // Compares each pair of slots once. Two slots sharing an offset would overwrite each other's
    // picture.
    for (size_t j = 0; j < i; ++j) {
      EXPECT_NE(ranges[i].offset, ranges[j].offset);
    }
  }
  finalize_frame_interpolation();
  EXPECT_EQ(interpolated_frame_count(), 3u);
  // Slot i of 3 shows (i + 1) / 4 of the move.
  EXPECT_FLOAT_EQ(x_of(position_in(ranges[0])), 10.0f);
  // The move is from 0 to 40, so slot 1 holds 40 * 2/4 = 20 and slot 2 holds 40 * 3/4 = 30.
  EXPECT_FLOAT_EQ(x_of(position_in(ranges[1])), 20.0f);
  EXPECT_FLOAT_EQ(x_of(position_in(ranges[2])), 30.0f);
  const EaselFrameInterpolationDiagnostics d = diagnostics();
  // The draw counts cover the second frame alone: keys 1 and 2 are candidates, and key 1 also has
  // a previous draw. framesSealed runs on over both frames.
  EXPECT_EQ(d.candidates, 2u);
  EXPECT_EQ(d.matchable, 1u);
  EXPECT_EQ(d.matches, 1u);
  EXPECT_EQ(d.framesSealed, 2u);
}

// Whether a skinned draw can borrow motion from another draw is known only at finalize, but its
// copy has to be reserved while it is recorded. So a new key gets a range if the previous frame
// held skinned draws, even if nothing comes of it.
TEST_F(FrameInterpolationRecording, ASkinnedDrawAfterAFrameWithSkinnedDrawsGetsCopiesUnderANewKey) {
  set_frame_interpolation_fps(120);
  begin_frame_interpolation();
  draw(1, true, 0b1);
  finalize_frame_interpolation();

  begin_frame_interpolation();
  EXPECT_NE(draw(2, true, 0b1)[0].size, 0u) << "skinned draws also match by their matrices";
  EXPECT_EQ(draw(3, false)[0].size, 0u) << "not so a draw without per-vertex matrices";
  finalize_frame_interpolation();
  EXPECT_EQ(diagnostics().matchable, 0u) << "matchable only by matrices is not counted";

  // After a frame without skinned draws a new key is just new.
  begin_frame_interpolation();
  // This empty frame becomes the previous one and pushes out the skinned draws before it, so key 4
  // finds nothing to borrow from.
  finalize_frame_interpolation();
  begin_frame_interpolation();
  EXPECT_EQ(draw(4, true, 0b1)[0].size, 0u);
}

// Extending works on the draw recorded last and reads the transform source at the time of the
// call. Slots already in its mask keep their first values, because the earlier vertices were
// recorded with those.
TEST_F(FrameInterpolationRecording, AMergedDrawAddsOnlyTheSlotsNotYetRecorded) {
  set_frame_interpolation_fps(120);
  begin_frame_interpolation();
  for (size_t i = 0; i < 10; ++i) source.position[i] = moved(static_cast<float>(i));
  draw(1, true, 0b0101);
  // The merged draw's vertices use slots 2 and 3; slot 2 has changed since.
  source.position[2] = moved(200.0f);
  source.position[3] = moved(300.0f);
  // The draw holds slots 0 and 2, the merge asks for 2 and 3, and the union is 0b1101. Slot 3
  // alone is read now, so it gets 300 while slot 2 keeps 2 and not 200.
  extend_interpolation_draw(0b1100);
  const FrameTransformSnapshot& snapshot = frame_interpolation_state().currentFrameTransforms.back().snapshot;
  EXPECT_EQ(snapshot.indexedMask, 0b1101);
  EXPECT_EQ(x_of(snapshot.indexedMatrices->position[0]), 0.0f);
  EXPECT_EQ(x_of(snapshot.indexedMatrices->position[2]), 2.0f) << "kept as first recorded";
  EXPECT_EQ(x_of(snapshot.indexedMatrices->position[3]), 300.0f);

  // A draw without per-vertex matrices has nothing to widen.
  draw_at(2, 0.0f);
  extend_interpolation_draw(0b1100);
  EXPECT_EQ(frame_interpolation_state().currentFrameTransforms.back().snapshot.indexedMask, 0);
  finalize_frame_interpolation();
}

// Both keys are drawn in the first frame, so a missing copy later on is due to the flag and not to
// a new key. The flag lasts through finalize and is cleared by the next begin.
TEST_F(FrameInterpolationRecording, AfterASplitTheFrameStaysUnsafeAndGetsNoCopiesUntilTheNextFrame) {
  set_frame_interpolation_fps(120);
  begin_frame_interpolation();
  draw_at(1, 0.0f);
  draw_at(2, 0.0f);
  finalize_frame_interpolation();

  begin_frame_interpolation();
  EXPECT_TRUE(frame_interpolation_replay_safe());
  EXPECT_NE(draw_at(1, 5.0f)[0].size, 0u);
  // Also takes back the copy that draw 1 was given a line earlier, so the pending list must be
  // empty right away, before the frame ends.
  mark_frame_interpolation_replay_unsafe();
  EXPECT_TRUE(frame_interpolation_state().pendingUniformInterpolations.empty()) << "its copies are gone";
  EXPECT_FALSE(frame_interpolation_replay_safe());
  EXPECT_EQ(draw_at(2, 5.0f)[0].size, 0u);
  EXPECT_FALSE(frame_interpolation_replay_safe());
  finalize_frame_interpolation();
  EXPECT_FALSE(frame_interpolation_replay_safe());
  EXPECT_EQ(diagnostics().matches, 2u) << "still recorded and matched";
  EXPECT_EQ(diagnostics().replayUnsafeFrames, 1u);

  begin_frame_interpolation();
  EXPECT_TRUE(frame_interpolation_replay_safe());
  // Gets a copy because the unsafe frame was still kept as the previous frame. Without that, key 2
  // would count as new and interpolation would take one more frame to resume.
  EXPECT_NE(draw_at(2, 10.0f)[0].size, 0u);
  finalize_frame_interpolation();
}

// Unlike marking the frame unsafe, dropping only empties the pending list: the frame stays replay
// safe. Finalize must then cope with a matched draw that has no copy left to fill.
TEST_F(FrameInterpolationRecording, ABatchEndWithoutAFrameEndDropsTheCopiesButNotTheFlag) {
  set_frame_interpolation_fps(120);
  begin_frame_interpolation();
  draw_at(1, 0.0f);
  finalize_frame_interpolation();
  begin_frame_interpolation();
  draw_at(1, 5.0f);
  drop_pending_frame_interpolation_uniforms();
  EXPECT_TRUE(frame_interpolation_state().pendingUniformInterpolations.empty());
  EXPECT_TRUE(frame_interpolation_replay_safe());
  finalize_frame_interpolation();
}

// Key and position are the same in both frames, so the rate change is the only reason for the
// missing match. Zero matchable draws shows that the previous frame itself is gone, not just that
// the pairing failed.
TEST_F(FrameInterpolationRecording, ARateChangeDiscardsThePreviousFrame) {
  set_frame_interpolation_fps(120);
  begin_frame_interpolation();
  draw_at(1, 0.0f);
  finalize_frame_interpolation();
  set_frame_interpolation_fps(240);
  begin_frame_interpolation();
  EXPECT_EQ(draw_at(1, 0.0f), InterpolationSlotRanges{});
  finalize_frame_interpolation();
  EXPECT_EQ(diagnostics().matchable, 0u);
  EXPECT_EQ(diagnostics().matches, 0u);
}

// The bench hands out a pointer to source, so changing the width here affects the next recorded
// draw. Identity and matrix stay equal; the viewport alone keeps the two draws apart.
TEST_F(FrameInterpolationRecording, ViewportsSeparateDrawsOfTheSameIdentity) {
  set_frame_interpolation_fps(120);
  begin_frame_interpolation();
  draw_at(1, 0.0f);
  finalize_frame_interpolation();
  source.viewport.width = 320.0f;
  begin_frame_interpolation();
  EXPECT_EQ(draw_at(1, 0.0f)[0].size, 0u);
  finalize_frame_interpolation();
}

TEST_F(FrameInterpolationRecording, CopiesComeFromTheMappedUniformStreamOnly) {
  namespace gfx = easel::gfx;
  // Takes away the arena from SetUp so that copies have to come from g_uniforms. The transform
  // source stays in place.
  test_seams::use_interpolation_uniform_arena(nullptr, 0);
  gfx::test_seams::set_staging_alignments_for_testing(256, 256);
  set_frame_interpolation_fps(120);
  begin_frame_interpolation();
  draw_at(1, 0.0f);
  finalize_frame_interpolation();

  // An owning stream moves as it grows: no copy may point into it.
  gfx::g_uniforms.reset();
  begin_frame_interpolation();
  // The key was seen in the frame before, so the empty result comes from the kind of stream. The
  // draw is recorded all the same: the next frame blends from its 10.
  EXPECT_EQ(draw_at(1, 10.0f), InterpolationSlotRanges{});
  finalize_frame_interpolation();

  // A fixed view, as the mapped staging buffer is: aligned copies.
  std::vector<uint8_t> mapped(8192, 0);
  gfx::g_uniforms = easel::ByteBuffer::view(mapped.data(), mapped.size());
  // Moves the stream's end to 256, so the copy is expected at 256 with the block's full 1024
  // bytes. At offset 0 the test could not tell an appended copy from one that overwrites staged
  // data.
  gfx::g_uniforms.append_zeroes(256);  // a block staged before
  begin_frame_interpolation();
  const Range copy = draw_at(1, 20.0f)[0];
  finalize_frame_interpolation();
  EXPECT_EQ(copy, (Range{256, 1024}));
  Mat3x4<float> filled;
  // Reads the mapped bytes directly, since position_in looks in the bench's own arena. The value
  // is halfway from 10 to 20, that is 15.
  std::memcpy(&filled, mapped.data() + copy.offset + kPosition, sizeof(filled));
  EXPECT_FLOAT_EQ(x_of(filled), 15.0f);
  // The view points into the local vector, so it has to go before that vector does. The alignments
  // are global too and would otherwise carry over into later tests.
  gfx::g_uniforms.reset();
  gfx::test_seams::set_staging_alignments_for_testing(0, 0);
}

// Uses a 200-byte block in which the projection would end at 160 + 64 = 224 and position element 3
// would span 64 + 48 * 3 = 208 to 256. The copy must then be the plain block, with the blended
// parts left out.
TEST_F(FrameInterpolationRecording, AMatrixElementOutsideTheBlockIsNotWritten) {
  std::vector<uint8_t> arena(4096, 0xEE);
  std::vector<uint8_t> block(200, 0x11);
  InterpolatedUniformLayout layout;
  layout.data = block.data();
  layout.size = block.size();
  layout.projectionOffset = 160;  // 64 bytes do not fit after 160
  layout.positionOffset = 64;
  layout.normalOffset = 112;
  const FrameInterpolationDrawIdentity identity{{5, 5, 5, 5}};
  const struct {
    uint64_t matrixIndex;
  } cases[] = {{3}, {12}};  // element 3 ends past the block; 12 is no slot
  for (const auto& c : cases) {
    layout.matrixIndex = c.matrixIndex;
    // Each case starts with no previous frame. The reset comes first because it also clears what
    // the bench has installed, so arena, transform source and rate are set again after it.
    test_seams::reset_frame_interpolation();
    test_seams::use_interpolation_uniform_arena(arena.data(), arena.size());
    test_seams::use_interpolation_transform_source(&source);
    set_frame_interpolation_fps(120);
    // Block bytes are 0x11 and untouched arena bytes 0xEE, so a stray write shows up both inside
    // the copy and behind it.
    std::fill(arena.begin(), arena.end(), 0xEE);
    begin_frame_interpolation();
    source.position[0] = moved(0.0f);
    record_interpolation_draw(identity, projection, 0, layout);
    finalize_frame_interpolation();
    begin_frame_interpolation();
    source.position[0] = moved(8.0f);
    const Range copy = record_interpolation_draw(identity, projection, 0, layout)[0];
    finalize_frame_interpolation();
    // The 200 bytes are rounded up to 256. This is an ASSERT because the checks below build
    // iterators from the range.
    ASSERT_EQ(copy.size, 256u);
    EXPECT_EQ(std::vector<uint8_t>(arena.begin() + copy.offset, arena.begin() + copy.offset + 200),
              std::vector<uint8_t>(200, 0x11))
        << "element " << c.matrixIndex << ": the real block, nothing written past it";
    // Covers the 56 bytes of padding inside the range as well as the rest of the arena.
    EXPECT_TRUE(std::all_of(arena.begin() + copy.offset + 200, arena.end(), [](uint8_t b) { return b == 0xEE; }));
  }
}

struct GroupCase {
  std::string name;
  std::vector<float> previous;  // x of each previous draw under one key
  std::vector<float> current;
  uint32_t matches;
};

class FrameInterpolationGroups : public InterpolationBench, public ::testing::WithParamInterface<GroupCase> {};

// Pairing happens at finalize over all draws of the key, so the order within a frame does not
// decide it: in TwoEachBothClose the current 11 pairs with 10 and 1 with 0, crosswise. A single
// draw on each side pairs however far it moved.
TEST_P(FrameInterpolationGroups, DrawsOfOneKeyPairUpByDistance) {
  const GroupCase& c = GetParam();
  set_frame_interpolation_fps(120);
  begin_frame_interpolation();
  for (float x : c.previous) draw_at(1, x);
  finalize_frame_interpolation();
  begin_frame_interpolation();
  for (float x : c.current) draw_at(1, x);
  finalize_frame_interpolation();
  EXPECT_EQ(diagnostics().matches, c.matches);
}

// The name of each case becomes part of the test's name, so it must be unique and made of letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, FrameInterpolationGroups,
    ::testing::Values(GroupCase{"OneEachMatchesAcrossAJump", {0.0f}, {5000.0f}, 1},
                      GroupCase{"TwoEachJumpsPreventThePairs", {0.0f, 10.0f}, {5000.0f, 6000.0f}, 0},
                      // The close pair first; the jumper, then left alone
                      // with the other under its stable key, pairs there
                      // (and its copies show the real matrix).
                      GroupCase{"TwoEachTheJumperPairsOnlyWhenLeftAlone", {0.0f, 10.0f}, {5000.0f, 10.0f}, 2},
                      GroupCase{"TwoEachBothClose", {0.0f, 10.0f}, {11.0f, 1.0f}, 2},
                      GroupCase{"MoreCurrentThanPrevious", {0.0f}, {3.0f, 1.0f, 2.0f}, 1}),
    [](const auto& param) { return param.param.name; });

// The current draws come in the opposite order to the previous ones. Pairing by order would give
// 550 and 500.5; pairing by distance gives (1000 + 1100) / 2 = 1050 and (0 + 1) / 2 = 0.5.
TEST_F(FrameInterpolationMatching, TheClosestPairsMatchFirst) {
  set_frame_interpolation_fps(120);
  begin_frame_interpolation();
  draw_at(1, 0.0f);
  draw_at(1, 1000.0f);
  finalize_frame_interpolation();
  begin_frame_interpolation();
  // 100 from the second, 1 from the first; the first is also only 1100
  // from the second previous draw and 999 from the first.
  const Range far = draw_at(1, 1100.0f)[0];
  const Range near = draw_at(1, 1.0f)[0];
  finalize_frame_interpolation();
  EXPECT_FLOAT_EQ(x_of(position_in(near)), 0.5f);
  EXPECT_FLOAT_EQ(x_of(position_in(far)), 1050.0f);
}

// A lone pair matches at any distance, but the jump is not blended: the copy holds 5000 and not
// the midpoint 2500. It still has to be filled, since its range was given out during recording.
TEST_F(FrameInterpolationMatching, AJumpedMatchShowsTheRealMatrix) {
  set_frame_interpolation_fps(120);
  begin_frame_interpolation();
  draw_at(1, 0.0f);
  finalize_frame_interpolation();
  begin_frame_interpolation();
  const Range copy = draw_at(1, 5000.0f)[0];
  finalize_frame_interpolation();
  EXPECT_EQ(x_of(position_in(copy)), 5000.0f);
}

// previousDraws must lie between 1 and 100: it is the divisor that picks the keys, and above 100
// the loop would not reach every key.
struct LowMatchCase {
  std::string name;
  uint32_t previousDraws;  // of 100 matchable current draws, this many match
  uint64_t lowMatchFrames;
};

class FrameInterpolationLowMatch : public InterpolationBench, public ::testing::WithParamInterface<LowMatchCase> {};

TEST_P(FrameInterpolationLowMatch, AFrameIsLowBelowFiftyFivePercentOfItsMatchableDraws) {
  const LowMatchCase& c = GetParam();
  set_frame_interpolation_fps(120);
  begin_frame_interpolation();
  for (uint64_t k = 0; k < c.previousDraws; ++k) draw_at(k, 0.0f);
  finalize_frame_interpolation();
  // Every key again, then repeats of the first keys: matchable, but each
  // key had only one draw to match.
  begin_frame_interpolation();
  // With 54 previous draws, i from 0 to 53 draws each key once and 54 to 99 repeats keys 0 to 45.
  // All 100 are matchable, 54 match, and 54 percent is below the limit.
  for (uint64_t i = 0; i < 100; ++i) draw_at(i % c.previousDraws, 0.0f);
  finalize_frame_interpolation();
  const EaselFrameInterpolationDiagnostics d = diagnostics();
  EXPECT_EQ(d.matchable, 100u);
  EXPECT_EQ(d.matches, c.previousDraws);
  EXPECT_EQ(d.lowMatchFrames, c.lowMatchFrames);
}

// 55 and 54 sit on either side of the limit: exactly 55 percent does not count as low.
INSTANTIATE_TEST_SUITE_P(Cases, FrameInterpolationLowMatch,
                         ::testing::Values(LowMatchCase{"SixtyOfAHundredIsNotLow", 60, 0},
                                           LowMatchCase{"FiftyFiveOfAHundredIsNotLow", 55, 0},
                                           LowMatchCase{"FiftyFourOfAHundredIsLow", 54, 1}),
                         [](const auto& param) { return param.param.name; });

// With no matchable draw there is no share to judge, so zero matches must not count as a low
// frame. Otherwise every scene change to new draws would.
TEST_F(FrameInterpolationMatching, AFrameOfNewDrawsIsNotLow) {
  set_frame_interpolation_fps(120);
  begin_frame_interpolation();
  finalize_frame_interpolation();
  begin_frame_interpolation();
  draw_at(1, 0.0f);
  finalize_frame_interpolation();
  EXPECT_EQ(diagnostics().matches, 0u);
  EXPECT_EQ(diagnostics().lowMatchFrames, 0u);
}

// Both current draws hold the same matrix at 10, and the matched one shows that it came from 0.
// The draw under the new key takes over that motion and also gets 5, yet it does not count as a
// match.
TEST_F(FrameInterpolationMatching, ASkinnedDrawMovesThroughABoneItSharesWithAMatchedDraw) {
  set_frame_interpolation_fps(120);
  begin_frame_interpolation();
  source.position[0] = moved(0.0f);
  draw(1, true, 0b1);
  finalize_frame_interpolation();

  begin_frame_interpolation();
  source.position[0] = moved(10.0f);
  const Range matched = draw(1, true, 0b1)[0];
  const Range sharing = draw(2, true, 0b1)[0];  // new key, same bone
  finalize_frame_interpolation();
  EXPECT_EQ(diagnostics().matches, 1u);
  EXPECT_FLOAT_EQ(x_of(position_in(matched)), 5.0f);
  EXPECT_FLOAT_EQ(x_of(position_in(sharing)), 5.0f);
}

// The same current matrix at 10 would come from 0 by one draw and from 20 by the other, giving 5
// or 15. Choosing per draw could tear apart parts that share the bone, so both show 10. The draws
// themselves still count as matched.
TEST_F(FrameInterpolationMatching, ABoneWhosePreviousValuesDisagreeStaysReal) {
  set_frame_interpolation_fps(120);
  begin_frame_interpolation();
  source.position[0] = moved(0.0f);
  draw(1, true, 0b1);
  source.position[0] = moved(20.0f);
  draw(2, true, 0b1);
  finalize_frame_interpolation();

  begin_frame_interpolation();
  source.position[0] = moved(10.0f);
  const Range first = draw(1, true, 0b1)[0];
  const Range second = draw(2, true, 0b1)[0];
  finalize_frame_interpolation();
  EXPECT_EQ(diagnostics().matches, 2u);
  EXPECT_EQ(x_of(position_in(first)), 10.0f);
  EXPECT_EQ(x_of(position_in(second)), 10.0f);
}

TEST_F(FrameInterpolationMatching, ALateFrameHasNoInterpolatedPicturesYetTheNextFrameMatches) {
  set_frame_interpolation_fps(120);
  begin_frame_interpolation();
  draw_at(1, 0.0f);
  finalize_frame_interpolation();
  begin_frame_interpolation();
  draw_at(1, 10.0f);
  // The report has to come before finalize, which is where the late frame loses its pictures;
  // until then the count stays at 1.
  EXPECT_EQ(report_producer_paced(false), 1u) << "the window leaves the count alone";
  finalize_frame_interpolation();
  EXPECT_EQ(interpolated_frame_count(), 0u);
  EXPECT_EQ(diagnostics().lateSealDrops, 1u);

  begin_frame_interpolation();
  const Range copy = draw_at(1, 20.0f)[0];
  report_producer_paced(true);
  finalize_frame_interpolation();
  EXPECT_EQ(interpolated_frame_count(), 1u);
  EXPECT_EQ(diagnostics().matches, 1u);
  // 15 is halfway from 10 to 20, so the late frame did serve as the previous one. Blending from
  // the frame before it would have given 10.
  EXPECT_FLOAT_EQ(x_of(position_in(copy)), 15.0f);
}

// Thirds and tenths have no exact binary form, so a blend that rounds could shift still objects by
// a bit. The normal is set once before both frames, as draw_at changes only the position.
TEST_F(FrameInterpolationMatching, AnIdenticalPairGivesExactlyTheCurrentMatrix) {
  set_frame_interpolation_fps(120);
  source.normal[0] = moved(0.1f, 0.2f, 0.3f);
  begin_frame_interpolation();
  draw_at(1, 1.0f / 3.0f);
  finalize_frame_interpolation();
  begin_frame_interpolation();
  const Range copy = draw_at(1, 1.0f / 3.0f)[0];
  finalize_frame_interpolation();
  EXPECT_TRUE(same_bytes(position_in(copy), moved(1.0f / 3.0f)));
  EXPECT_TRUE(same_bytes(normal_in(copy), moved(0.1f, 0.2f, 0.3f)));
}

// Each element is decided on its own: the NaN in one leaves the others blending. Here 2 and 4 give
// 3, the element with the NaN takes the current 1, and 3e38, close to the largest float, is halved
// without overflowing.
TEST_F(FrameInterpolationMatching, TheProjectionBlendsWhereBothValuesAreFinite) {
  set_frame_interpolation_fps(120);
  projection.m[0] = {2.0f, 0.0f, 0.0f, 0.0f};
  projection.m[3].w = std::numeric_limits<float>::quiet_NaN();
  begin_frame_interpolation();
  draw_at(1, 0.0f);
  finalize_frame_interpolation();
  projection.m[0] = {4.0f, 0.0f, 0.0f, 0.0f};
  projection.m[3].w = 1.0f;
  projection.m[3].z = 3e38f;
  begin_frame_interpolation();
  const Range copy = draw_at(1, 0.0f)[0];
  finalize_frame_interpolation();
  const Mat4x4<float> blended = projection_in(copy);
  EXPECT_EQ(blended.m[0].x, 3.0f);
  EXPECT_EQ(blended.m[3].w, 1.0f) << "the previous value was not finite";
  EXPECT_EQ(blended.m[3].z, 3e38f * 0.5f);
}

TEST_F(FrameInterpolationMatching, MatchedDrawsPredictTheirNextPosition) {
  set_frame_interpolation_fps(120);
  begin_frame_interpolation();
  draw_at(1, 100.0f);
  finalize_frame_interpolation();
  begin_frame_interpolation();
  draw_at(1, 130.0f);
  finalize_frame_interpolation();
  // Finalize has turned the current frame into the previous one, so the entry is looked up there.
  // Its prediction repeats the last step: 130 + (130 - 100) = 160.
  const FrameTransformEntry& entry = frame_interpolation_state().previousFrameTransforms.at(0);
  EXPECT_EQ(entry.hasPrediction, 1);
  EXPECT_EQ(x_of(entry.predictedPosition), 160.0f);
}

// Distances to infinity or NaN cannot be ranked, so neither draw may take a partner. The copy was
// already reserved because the key is known, and it keeps the real value. Only the infinite one is
// compared, since NaN is not equal to itself.
TEST_F(FrameInterpolationMatching, ANonFiniteMatrixMatchesNothingAndKeepsItsRealValue) {
  set_frame_interpolation_fps(120);
  begin_frame_interpolation();
  draw_at(1, 0.0f);
  draw_at(1, 5.0f);
  finalize_frame_interpolation();
  begin_frame_interpolation();
  const Range copy = draw_at(1, std::numeric_limits<float>::infinity())[0];
  draw_at(1, std::numeric_limits<float>::quiet_NaN());
  finalize_frame_interpolation();
  EXPECT_EQ(diagnostics().matches, 0u);
  EXPECT_EQ(x_of(position_in(copy)), std::numeric_limits<float>::infinity());
}

}  // namespace
