// Change marks: which writes take a new state epoch (every pipeline-key
// input), which only mark the state changed, which change nothing, the CP
// register cache, and the merge-suspect diagnostic that finds writes which
// change a value without marking anything.
#include "easel/gx/fifo/bp.h"
#include "tests/easel/gx/fifo/fifo_test_support.h"

#include <functional>
#include <map>
#include <random>
#include <set>

namespace fifo_test {
namespace {

TEST_F(FifoTest, ARepeatedVertexDescriptorTakesOneEpochAndAgainAfterInit) {
  writer().cp(kCpVcdLo, 1u << 9).cp(kCpVcdLo, 1u << 9).cp(kCpVatA + 2, 9).cp(kCpVatA + 2, 9);
  const uint32_t epoch = g_gxState.stateEpoch;
  g_gxState.sourceVtxDesc[GX_VA_TEX0] = GX_INDEX8;  // not the low register's
  run();
  EXPECT_EQ(g_gxState.sourceVtxDesc[GX_VA_TEX0], GX_INDEX8);
  EXPECT_EQ(g_gxState.stateEpoch, epoch + 2) << "one epoch for the descriptor, one for the format";
  EXPECT_EQ(g_gxState.vtxDesc[GX_VA_POS], GX_DIRECT);
  EXPECT_EQ(g_gxState.sourceVtxDesc[GX_VA_POS], GX_DIRECT);

  settle();
  g_gxState.lastVtxFmt = 2;
  run();
  EXPECT_EQ(g_gxState.stateEpoch, epoch + 2) << "the cached values were decoded again";
  EXPECT_FALSE(g_gxState.stateDirty);
  EXPECT_EQ(g_gxState.lastVtxFmt, 2u) << "the cached vertex size was dropped for a repeat";

  init();
  run();
  EXPECT_EQ(g_gxState.stateEpoch, epoch + 4);
  EXPECT_EQ(g_gxState.lastVtxFmt, 8u);
}

TEST_F(FifoTest, FormatRegistersPastTheEighthFormatAreCachedButChangeNothing) {
  const GXState before = g_gxState;
  writer().cp(0x78, 0xFFFFFFFF).cp(0x8F, 0xFFFFFFFF);
  run();
  EXPECT_EQ(g_gxState.stateEpoch, before.stateEpoch);
  EXPECT_EQ(std::memcmp(&g_gxState.vtxFmts, &before.vtxFmts, sizeof(before.vtxFmts)), 0);
}

TEST_F(FifoTest, AnIdenticalBpRewriteLeavesTheStateClean) {
  writer().bp(0xC2, 0x08F2A1);
  run();
  EXPECT_TRUE(g_gxState.stateDirty);
  const uint32_t epoch = g_gxState.stateEpoch;
  settle();
  run();
  EXPECT_FALSE(g_gxState.stateDirty);
  EXPECT_EQ(g_gxState.stateEpoch, epoch);
}

TEST_F(FifoTest, TheFirstGenModeWriteIsNeverARepeat) {
  writer().bp(0x00, 0);
  run();
  EXPECT_EQ(g_gxState.numTevStages, 1);
  EXPECT_EQ(g_gxState.cullMode, 0u);
  EXPECT_TRUE(g_gxState.stateDirty);
}

TEST_F(FifoTest, AWriteMaskAppliesToExactlyOneWrite) {
  writer().bp(0xF4, 0x123456).bp(0xFE, 0x0000FF).bp(0xF4, 0xABCDEF);
  run();
  EXPECT_EQ(g_gxState.zTexBias, 0x1234EFu) << "only bits 0-7 change under the mask";
  EXPECT_EQ(g_gxState.bpRegs[0xFE], 0xFFFFFFu);
  stream.clear();
  writer().bp(0xF4, 0xABCDEF);
  run();
  EXPECT_EQ(g_gxState.zTexBias, 0xABCDEFu) << "the write after that changes all 24 bits";

  // A masked write that changes nothing is a repeat.
  stream.clear();
  writer().bp(0xFE, 0x00FF00).bp(0xF4, 0xABCDEF);
  settle();
  run();
  EXPECT_FALSE(g_gxState.stateDirty);
}

// One way to change each member the pipeline key reads. Every such change
// must take a new epoch, or draws keep a pipeline built for the old value.
struct KeyCase {
  const char* member;
  std::function<void(PacketWriter<ByteVectorSink>&, const void* arena)> write;
};

const KeyCase kKeyCases[] = {
    {"numChans", [](auto& w, auto) { w.bp(0x00, 1u << 4); }},
    {"numChans", [](auto& w, auto) { w.xf(0x1009, {2}); }},
    {"numTexGens", [](auto& w, auto) { w.bp(0x00, 3); }},
    {"numTexGens", [](auto& w, auto) { w.xf(0x103F, {4}); }},
    {"numTevStages", [](auto& w, auto) { w.bp(0x00, 5u << 10); }},
    {"numIndStages", [](auto& w, auto) { w.bp(0x00, 2u << 16); }},
    {"cullMode", [](auto& w, auto) { w.bp(0x00, 3u << 14); }},
    {"zFreeze", [](auto& w, auto) { w.bp(0x00, 1u << 19); }},
    {"tevStages", [](auto& w, auto) { w.bp(0xC4, 0x08F2A1); }},
    {"tevStages", [](auto& w, auto) { w.bp(0xDF, 0x00E3C0); }},
    {"tevStages", [](auto& w, auto) { w.bp(0x2B, 0x3C1E4D); }},
    {"tevStages", [](auto& w, auto) { w.bp(0x13, 0x1FFFFF); }},
    {"tevStages", [](auto& w, auto) { w.bp(0xF9, 0xFFFFF0); }},
    {"tevSwapTable", [](auto& w, auto) { w.bp(0xF6, 0x000003); }},
    {"indStages", [](auto& w, auto) { w.bp(0x27, 0x00003F); }},
    {"indStages", [](auto& w, auto) { w.bp(0x26, 0x00F00F); }},
    {"colorChannelConfig", [](auto& w, auto) { w.xf(0x1011, {0x2}); }},
    {"tcgs", [](auto& w, auto) { w.xf(0x1043, {0x10}); }},
    {"tcgs", [](auto& w, auto) { w.xf(0x1055, {0x105}); }},
    {"tcgs", [](auto& w, auto) { w.xf(0x1019, {0x3F}); }},
    {"tcgs", [](auto& w, auto) { w.cp(kCpMatrixIndexA, 0x1Eu << 6); }},
    {"tcgs", [](auto& w, auto) { w.cp(kCpMatrixIndexB, 0x21u << 18); }},
    {"vtxDesc", [](auto& w, auto) { w.cp(kCpVcdLo, 1u << 9); }},
    {"vtxDesc", [](auto& w, auto) { w.cp(kCpVcdHi, 3u << 14); }},
    {"vtxFmts", [](auto& w, auto) { w.cp(kCpVatA + 7, 9); }},
    {"vtxFmts", [](auto& w, auto) { w.cp(kCpVatB + 1, 1); }},
    {"vtxFmts", [](auto& w, auto) { w.cp(kCpVatC + 5, 1u << 23); }},
    {"arrays[].stride", [](auto& w, auto) { w.cp(kCpArrayStride + 3, 24); }},
    {"arrays[].littleEndian", [](auto& w, const void* a) { w.array(GX_VA_TEX7, a, 64, false); }},
    {"blendMode", [](auto& w, auto) { w.bp(0x41, 0x000001); }},
    {"blendFacSrc", [](auto& w, auto) { w.bp(0x41, 0x000100); }},
    {"blendFacDst", [](auto& w, auto) { w.bp(0x41, 0x000020); }},
    {"logicOp", [](auto& w, auto) { w.bp(0x41, 0x005000); }},
    {"depthFunc", [](auto& w, auto) { w.bp(0x40, 0x000002); }},
    {"depthCompare", [](auto& w, auto) { w.bp(0x40, 0x000016); }},
    {"depthUpdate", [](auto& w, auto) { w.bp(0x40, 0x000007); }},
    {"colorUpdate", [](auto& w, auto) { w.bp(0x41, 0x000010); }},
    {"alphaUpdate", [](auto& w, auto) { w.bp(0x41, 0x000008); }},
    {"pixelFormat", [](auto& w, auto) { w.bp(0x43, 0x000001); }},
    {"dstAlpha", [](auto& w, auto) { w.bp(0x42, 0x000142); }},
    {"alphaCompare", [](auto& w, auto) { w.bp(0xF3, 0x000010); }},
    {"zTexOp", [](auto& w, auto) { w.bp(0xF5, 0x000004); }},
    {"zTexType", [](auto& w, auto) { w.bp(0xF5, 0x000001); }},
    {"zTexBias", [](auto& w, auto) { w.bp(0xF4, 0x000005); }},
    {"zCompLoc", [](auto& w, auto) { w.bp(0x43, 0x000040); }},
    {"fogType", [](auto& w, auto) { w.bp(0xF1, 2u << 21); }},
    {"fogRange", [](auto& w, auto) { w.bp(0xE8, 0x000400); }},
    {"dualTexTran", [](auto& w, auto) { w.xf(0x1012, {1}); }},
};

std::vector<std::vector<std::byte>> snapshot(const PipelineKeyInput& input) {
  std::vector<std::vector<std::byte>> copy;
  for (const std::span<std::byte> part : input.bytes(g_gxState)) {
    copy.emplace_back(part.begin(), part.end());
  }
  return copy;
}

TEST_F(FifoTest, EveryChangeOfAPipelineKeyInputTakesANewEpoch) {
  std::set<std::string> covered;
  for (const KeyCase& c : kKeyCases) {
    SetUp();
    const PipelineKeyInput* input = nullptr;
    for (const PipelineKeyInput& candidate : kPipelineKeyInputs) {
      input = candidate.name == c.member ? &candidate : input;
    }
    ASSERT_NE(input, nullptr) << c.member;
    const auto before = snapshot(*input);
    const uint32_t epoch = g_gxState.stateEpoch;
    auto w = writer();
    c.write(w, arena.bytes.data());
    EXPECT_EQ(run(), stream.size());
    EXPECT_NE(snapshot(*input), before) << c.member << ": the write did not change it";
    EXPECT_NE(g_gxState.stateEpoch, epoch) << c.member;
    EXPECT_TRUE(g_gxState.stateDirty) << c.member;
    covered.insert(c.member);
  }
  // The z-freeze plane's validity is set by the draw recorder, not decoded.
  for (const PipelineKeyInput& input : kPipelineKeyInputs) {
    if (input.name != "zFreezeRef[3]") {
      EXPECT_TRUE(covered.contains(std::string(input.name))) << input.name << " has no decoder case";
    }
  }
}

// CP 0x30 and XF 0x1018, and CP 0x40 and XF 0x1019, drive the same
// members: the last write wins whichever of the two carried it, also a CP
// write of the value the CP register last had after an XF write of
// another. Random runs of such writes against that model; then the SDK's
// pair (CP, then XF with the same value) sent again takes no new epoch.
TEST_F(FifoTest, TheLastOfTheCpAndXfMatrixIndexWritesWins) {
  const uint32_t values[] = {3u | 0x3Cu << 6, 6u | 30u << 6, 9u | 33u << 6};
  std::mt19937 random(20261228);
  for (int run_ = 0; run_ < 300; ++run_) {
    for (uint32_t i = 0, n = 1 + random() % 8; i < n; ++i) {
      const bool cp = random() % 2 == 0;
      const bool low = random() % 2 == 0;  // 0x30 and 0x1018, or 0x40 and 0x1019
      const uint32_t value = values[random() % 3];
      stream.clear();
      if (cp) {
        writer().cp(low ? kCpMatrixIndexA : kCpMatrixIndexB, value);
      } else {
        writer().xf(low ? 0x1018 : 0x1019, {value});
      }
      run();
      if (low) {
        ASSERT_EQ(g_gxState.currentPnMtx, (value & 63) / 3) << "run " << run_ << ", write " << i;
        ASSERT_EQ(g_gxState.tcgs[0].matrix, value >> 6 & 63) << "run " << run_ << ", write " << i;
      } else {
        ASSERT_EQ(g_gxState.tcgs[4].matrix, value & 63) << "run " << run_ << ", write " << i;
      }
    }
  }
  stream.clear();
  writer().cp(kCpMatrixIndexA, values[1]).xf(0x1018, {values[1]});
  run();
  const uint32_t epoch = g_gxState.stateEpoch;
  run();
  EXPECT_EQ(g_gxState.stateEpoch, epoch);
}

TEST_F(FifoTest, RepeatedXfRegisterWritesTakeOneEpoch) {
  writer().xf(0x100E, {0x2});
  const uint32_t epoch = g_gxState.stateEpoch;
  run();
  run();
  EXPECT_EQ(g_gxState.stateEpoch, epoch + 1);

  // A CP matrix-index write drives the same members as XF 0x1018: the next
  // XF write of the value it already had is applied again.
  stream.clear();
  writer().xf(0x1018, {0x3Cu << 6 | 6});
  run();
  EXPECT_EQ(g_gxState.currentPnMtx, 2u);
  const uint32_t afterXf = g_gxState.stateEpoch;
  run();
  EXPECT_EQ(g_gxState.stateEpoch, afterXf);
  stream.clear();
  writer().cp(kCpMatrixIndexA, 0);
  run();
  EXPECT_EQ(g_gxState.currentPnMtx, 0u);
  EXPECT_EQ(g_gxState.tcgs[0].matrix, 0u);
  stream.clear();
  writer().xf(0x1018, {0x3Cu << 6 | 6});
  run();
  EXPECT_EQ(g_gxState.currentPnMtx, 2u);
  EXPECT_EQ(g_gxState.tcgs[0].matrix, 0x3Cu);

  // The same for gen mode and the XF colour and texgen counts.
  stream.clear();
  writer().xf(0x1009, {1}).xf(0x103F, {1});
  run();
  stream.clear();
  writer().bp(0x00, 2u | 2u << 4);
  run();
  EXPECT_EQ(g_gxState.numChans, 2);
  stream.clear();
  writer().xf(0x1009, {1}).xf(0x103F, {1});
  run();
  EXPECT_EQ(g_gxState.numChans, 1);
  EXPECT_EQ(g_gxState.numTexGens, 1);
}

class MergeSuspectTest : public FifoTest {
 protected:
  void SetUp() override {
    FifoTest::SetUp();
    test_seams::set_merge_suspects_enabled(true);
    report_merge_suspects(false);
  }
  void TearDown() override {
    report_merge_suspects(false);
    test_seams::set_merge_suspects_enabled(false);
    FifoTest::TearDown();
  }
  std::string report() {
    ::testing::internal::CaptureStderr();
    report_merge_suspects(true);
    return ::testing::internal::GetCapturedStderr();
  }
};

TEST_F(MergeSuspectTest, AChangeThatMarksNothingIsReportedWhenADrawMerges) {
  // Seen once, then changed: the field mask marks nothing.
  writer().bp(0x44, 1);
  run();
  report_merge_suspects(false);
  stream.clear();
  writer().bp(0x44, 2).bp(0x41, 0x000018);  // the blend write marks the state: no suspect
  run();
  EXPECT_EQ(test_seams::pending_merge_suspects(), 1u);
  EXPECT_EQ(report(), "[mergesuspect] BP 0x44 changed without dirtying, then a draw merged\n");
  EXPECT_EQ(test_seams::pending_merge_suspects(), 0u);

  // A suspect is printed once per process; a draw that did not merge clears
  // the list without printing.
  settle();
  stream.clear();
  writer().bp(0x44, 1);
  run();
  EXPECT_EQ(report(), "");
  settle();
  stream.clear();
  writer().cp(0xC5, 7);
  run();
  ::testing::internal::CaptureStderr();
  report_merge_suspects(false);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(test_seams::pending_merge_suspects(), 0u);
}

TEST_F(MergeSuspectTest, KindsAndKeysOfEachWritePath) {
  settle();
  writer().cp(0xC6, 7).xf(0x1000, {5}).xf(0x680, {1});
  run();
  GXApplyBPReg(0x58, 9);
  EXPECT_EQ(report(),
            "[mergesuspect] CP 0xC6 changed without dirtying, then a draw merged\n"
            "[mergesuspect] XF 0x1000 changed without dirtying, then a draw merged\n"
            "[mergesuspect] XF 0x680 changed without dirtying, then a draw merged\n"
            "[mergesuspect] BP 0x158 changed without dirtying, then a draw merged\n");
}

TEST_F(FifoTest, WithTheDiagnosticOffNothingIsNoted) {
  writer().bp(0x44, 2).cp(0xC5, 7);
  run();
  EXPECT_EQ(test_seams::pending_merge_suspects(), 0u);
}

}  // namespace
}  // namespace fifo_test
