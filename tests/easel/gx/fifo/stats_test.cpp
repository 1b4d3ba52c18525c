// The command processor's statistics for the runtime, the widening target,
// the vertex-state snapshot and the debugging switches read from the
// environment.
#include "tests/config/config_test_support.h"
#include "tests/easel/gx/fifo/fifo_test_support.h"

namespace fifo_test {
namespace {

// Checks the counters and switches around the FIFO decoder: how they are counted, handed out and
// cleared. The fixture swaps the clock for a fake one that moves 10 per read, so a timed stretch
// with two reads measures 10 and expected times can be exact numbers. Tests fill the stream
// through writer(), decode it with run() and then read the counters with take(), which also clears
// them. Counters and switches are shared by the process, so each test starts by emptying the
// counters, and the switch test reloads the switches for each case and again at its end.
uint64_t g_fakeNow = 0;
uint64_t fake_clock() { return g_fakeNow += 10; }

class StatsTest : public FifoTest {
 protected:
  // The clock is installed before the counters are emptied, and both takes are made with null
  // pointers purely for their reset, so counts left by an earlier test cannot show up in this one.
  void SetUp() override {
    FifoTest::SetUp();
    test_seams::set_clock(fake_clock);
    g_fakeNow = 0;
    EaselTakeGxStats(nullptr, nullptr, nullptr);
    EaselTakeCopyStats(nullptr, nullptr);
  }
  void TearDown() override {
    test_seams::set_clock(nullptr);
    FifoTest::TearDown();
  }

  struct Taken {
    uint64_t processNanos = 0;
    uint64_t lockNanos = 0;
    uint64_t draws = 0;
    // The defaulted comparison lets a test check time, lock time and draws in one expectation, and
    // Taken{} stands for "nothing since the last take".
    bool operator==(const Taken&) const = default;
  };
  static Taken take() {
    Taken t;
    EaselTakeGxStats(&t.processNanos, &t.lockNanos, &t.draws);
    return t;
  }
};

TEST_F(StatsTest, ATakeResetsTheCountersTheTotalGrowsOn) {
  auto w = writer();
  use_position_color_format(w);
  quad(w, 0, 0, 1, 1);
  quad(w, 0, 0, 1, 1);
  // The total is not cleared between tests, so the assertions compare differences against this
  // starting value.
  const uint64_t totalBefore = EaselGxProcessNanosTotal();
  run();
  // Clock reads: start 10, end 20 (the free mutex is not timed).
  EXPECT_EQ(take(), (Taken{10, 0, 2}));
  EXPECT_EQ(take(), Taken{}) << "nothing decoded since";
  EXPECT_EQ(EaselGxProcessNanosTotal() - totalBefore, 10u);
  // run() decodes the same stream from its start again, which is why the two quads add another 10
  // to the total and another two draws.
  run();
  EXPECT_EQ(EaselGxProcessNanosTotal() - totalBefore, 20u) << "never reset by a take";
  EXPECT_EQ(take().draws, 2u);
}

TEST_F(StatsTest, ARawDrawThatDrainsTheBufferIsTimedOnce) {
  auto w = writer();
  use_position_color_format(w);
  run();
  identity_transform();
  // Drops what the run() above counted, so the expected values below cover the raw draw and the
  // drain it causes.
  EaselTakeGxStats(nullptr, nullptr, nullptr);
  const uint64_t totalBefore = EaselGxProcessNanosTotal();
  // Goes into the FIFO buffer instead of the test's stream, so it is still waiting when the raw
  // draw begins and has to be decoded first.
  PacketWriter<FifoSink>(FifoSink{}).bp(0x51, 0x000123);
  std::vector<uint8_t> quad;
  auto q = packets_into(quad);
  for (int i = 0; i < 4; ++i) {
    vertex(q, 0, 0);
  }
  g_fakeNow = 0;
  ASSERT_TRUE(submit_raw_draw(GX_QUADS, 0, quad.data(), 4, 64));
  ASSERT_EQ(g_gxState.clearDepth, 0x123u) << "the drain decoded the buffer";
  // Raw draw start 10, end 20; the drain's decode reads no clock (nested,
  // the mutex free). A second timing of the inner decode would add more.
  EXPECT_EQ(take(), (Taken{10, 0, 1}));
  EXPECT_EQ(EaselGxProcessNanosTotal() - totalBefore, 10u);
  // The nesting depth must be back at 0, or later decodes on this thread would count as nested and
  // go untimed.
  EXPECT_EQ(t_statDepth, 0);
}

TEST_F(StatsTest, EveryRawDrawCallCountsAlsoWhenRefused) {
  const uint8_t bytes[4] = {};
  // A null data pointer is refused here; below, the last argument is 4 for four vertices, where
  // the accepted draw above passes 64. Both calls still raise the draw count.
  EXPECT_FALSE(submit_raw_draw(GX_QUADS, 0, nullptr, 4, 64));
  EXPECT_FALSE(submit_raw_draw(GX_QUADS, 0, bytes, 4, 4));
  EXPECT_EQ(take().draws, 2u);
}

TEST_F(StatsTest, CopyStatisticsAreTakenOnceAndNullPointersStillReset) {
  g_statCopies = 3;
  g_statCopyCreates = 1;
  // Starting from 9 tells a written 0 apart from a variable that was left untouched.
  uint64_t copies = 9;
  uint64_t creates = 9;
  EaselTakeCopyStats(&copies, &creates);
  EXPECT_EQ(copies, 3u);
  EXPECT_EQ(creates, 1u);
  EaselTakeCopyStats(&copies, &creates);
  EXPECT_EQ(copies, 0u);
  EXPECT_EQ(creates, 0u);

  g_statCopies = 5;
  g_statDraws = 7;
  EaselTakeCopyStats(nullptr, &creates);
  EaselTakeGxStats(nullptr, nullptr, nullptr);
  EXPECT_EQ(g_statCopies.load(), 0u);
  EXPECT_EQ(g_statDraws.load(), 0u);
}

// The load has 0.75 and 1.0 as its scales, a 4:3 shape, so a 16:9 target gives (4/3) / (16/9) =
// 0.75. Setting the target to 0 turns widening off, but the factor stays 0.75 until a projection
// is loaded again and then returns to 1.
TEST_F(StatsTest, TheWideningTargetAppliesFromTheNextProjectionLoad) {
  const auto load_four_to_three = [this] {
    // Without the clear, run() would decode the earlier projection load as well.
    stream.clear();
    writer().xf(0x1020, {std::bit_cast<uint32_t>(0.75f), 0, std::bit_cast<uint32_t>(1.0f), 0,
                         std::bit_cast<uint32_t>(-1.0f), std::bit_cast<uint32_t>(-2.0f), 0});
    run();
  };
  EaselSetWidePerspectiveAspect(16.0f / 9.0f);
  EXPECT_EQ(g_widePerspectiveAspect, 16.0f / 9.0f);
  load_four_to_three();
  EXPECT_FLOAT_EQ(g_qlnProjWiden, (4.0f / 3.0f) / (16.0f / 9.0f));
  EaselSetWidePerspectiveAspect(0.0f);
  EXPECT_NE(g_qlnProjWiden, 1.0f) << "until the next load";
  load_four_to_three();
  EXPECT_EQ(g_qlnProjWiden, 1.0f);
}

TEST_F(StatsTest, TheVertexStateSnapshotHoldsLowBytesInFormatOrder) {
  g_gxState.vtxDesc[GX_VA_POS] = GX_INDEX16;
  g_gxState.vtxDesc[GX_VA_TEX7] = GX_DIRECT;
  g_gxState.vtxFmts[0][GX_VA_PNMTXIDX] = VertexAttrFormat{GX_POS_XYZ, GX_S8, 1};
  g_gxState.vtxFmts[3][GX_VA_NRM] = VertexAttrFormat{GX_NRM_NBT3, GX_S16, 14};
  g_gxState.vtxFmts[7][GX_VA_NBT] = VertexAttrFormat{GX_POS_XYZ, GX_F32, 31};
  std::array<uint8_t, 26> descriptor{};
  // Eight formats of 26 attributes with 3 bytes each: 8 * 26 * 3 = 624. The 0xAA fill makes any
  // byte the snapshot fails to write visible.
  std::array<uint8_t, 624> formats{};
  descriptor.fill(0xAA);
  formats.fill(0xAA);
  easel_qln_vtx_state(descriptor.data(), formats.data());
  EXPECT_EQ(descriptor[GX_VA_POS], 3u);
  EXPECT_EQ(descriptor[GX_VA_TEX7], 1u);
  EXPECT_EQ(descriptor[GX_VA_NRM], 0u);
  // One format takes 26 * 3 = 78 bytes, and the three bytes of an attribute are count, type and
  // fraction bits. Format 7 with GX_VA_NBT (25) starts at 7 * 78 + 25 * 3 = 621, so it covers the
  // last three bytes of the array.
  const auto at = [&formats](size_t format, size_t attr) {
    return std::array<uint8_t, 3>{formats[format * 78 + attr * 3], formats[format * 78 + attr * 3 + 1],
                                  formats[format * 78 + attr * 3 + 2]};
  };
  EXPECT_EQ(at(0, GX_VA_PNMTXIDX), (std::array<uint8_t, 3>{1, 1, 1}));
  EXPECT_EQ(at(3, GX_VA_NRM), (std::array<uint8_t, 3>{2, 3, 14}));
  EXPECT_EQ(at(7, GX_VA_NBT), (std::array<uint8_t, 3>{1, 4, 31}));
  EXPECT_EQ(at(7, GX_VA_NBT - 1), (std::array<uint8_t, 3>{0, 0, 0}));
  // Null pointers are skipped.
  easel_qln_vtx_state(nullptr, formats.data());
  easel_qln_vtx_state(descriptor.data(), nullptr);
}

struct SwitchCase {
  const char* name;
  const char* variable;
  const char* value;
  Switches expected;
};

// Compares field by field. A field added to Switches must be added here too, or a wrong value in
// it goes unnoticed.
bool same(const Switches& a, const Switches& b) {
  return a.vtxIdx == b.vtxIdx && a.idxCheck == b.idxCheck && a.skipLines == b.skipLines && a.noMerge == b.noMerge &&
         a.skipDraws == b.skipDraws && a.skipFirst == b.skipFirst && a.skipLast == b.skipLast &&
         a.shadowTest == b.shadowTest && a.flatTest == b.flatTest;
}

Switches with(void (*set)(Switches&)) {
  Switches s;
  set(s);
  return s;
}

TEST_F(StatsTest, SwitchesComeFromTheEnvironmentOnceAtFirstUse) {
  const SwitchCase cases[] = {
      {"nothing set", nullptr, nullptr, Switches{}},
      {"HALVQ_NO_MERGE", "HALVQ_NO_MERGE", "1", with([](Switches& s) { s.noMerge = 1; })},
      {"GLOAM_VTX_IDX", "GLOAM_VTX_IDX", "17", with([](Switches& s) { s.vtxIdx = 17; })},
      {"GLOAM_IDX_CHECK present", "GLOAM_IDX_CHECK", "", with([](Switches& s) { s.idxCheck = true; })},
      {"GLOAM_SKIP_LINES", "GLOAM_SKIP_LINES", "2", with([](Switches& s) { s.skipLines = 2; })},
      {"GLOAM_SKIP_DRAWS range", "GLOAM_SKIP_DRAWS", "3-5", with([](Switches& s) {
         s.skipDraws = true;
         s.skipFirst = 3;
         s.skipLast = 5;
       })},
      {"GLOAM_SKIP_DRAWS malformed", "GLOAM_SKIP_DRAWS", "3", Switches{}},
      {"GLOAM_SHADOW_TEST", "GLOAM_SHADOW_TEST", "2", with([](Switches& s) { s.shadowTest = 2; })},
      {"QLN_FLAT_TEST", "QLN_FLAT_TEST", "15", with([](Switches& s) { s.flatTest = 15; })},
  };
  const char* const all[] = {"HALVQ_NO_MERGE",   "GLOAM_VTX_IDX",     "GLOAM_IDX_CHECK", "GLOAM_SKIP_LINES",
                             "GLOAM_SKIP_DRAWS", "GLOAM_SHADOW_TEST", "QLN_FLAT_TEST"};
  for (const SwitchCase& c : cases) {
    config_test::ScopedEnvironment environment;
    // Clears all seven variables first, so settings in the shell that runs the tests cannot change
    // a case.
    for (const char* name : all) {
      environment.Unset(name);
    }
    if (c.variable != nullptr) {
      environment.Set(c.variable, c.value);
    }
    test_seams::reload_switches();
    const Switches& sw = switches();
    EXPECT_TRUE(same(sw, c.expected)) << c.name;
    // Later changes of the environment are not seen.
    environment.Set("HALVQ_NO_MERGE", "3");
    EXPECT_EQ(switches().noMerge, c.expected.noMerge) << c.name;
  }
  // Drops the values cached for the last case, which would otherwise stay in force for the tests
  // that follow.
  test_seams::reload_switches();
}

}  // namespace
}  // namespace fifo_test
