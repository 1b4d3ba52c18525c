// The transform replacements: the scissor mirror into the guest GX data
// block, the depth-scale mirror, the shadows the bridge's own readers use,
// the aspect log, the projection vector's type bit, and pointers that are 0
// or unmapped.
#include <functional>

#include "tests/video/gx_replacement_test_support.h"

namespace bridge_test {
namespace {

using TransformReplacements = GxReplacementTest;

// Where the tests place the guest GX data block; each test that wants the mirror stores this
// address at 0x80001FFC.
constexpr uint32_t kBlock = 0x80002000;
// Guest scratch memory for matrices and vectors, clear of the data block's offsets used here.
constexpr uint32_t kMatrix = 0x80010000;

TEST_F(TransformReplacements, ScissorMirrorsTheSdkRegisters) {
  Memory::Write32(0x80001FFC, kBlock);
  // Filled with ones so that the comparison shows both the fields the mirror replaces and the bits
  // it must leave alone.
  Memory::Write32(kBlock + 328, 0xFFFFFFFF);
  Memory::Write32(kBlock + 332, 0xFFFFFFFF);
  Memory::Write16(kBlock + 2, 0xFFFF);
  std::vector<uint8_t> sent;
  EXPECT_EQ(Printed([&] { sent = Sent([] { GX__SetScissor(0, 0, 640, 480); }); }),
            "[gx] [mode] GXSetScissor 0 0 640 480\n");
  // Each edge is biased by 342 and packed into 11 bits, at bit 0 for the vertical and bit 12 for
  // the horizontal edge. The far edges are inclusive: 0 + 640 + 342 - 1 = 981 and 0 + 480 + 342 -
  // 1 = 821. The mask 0xFF800800 is what stays of the ones written above.
  EXPECT_EQ(Memory::Read32(kBlock + 328), 0xFF800800u | 342u | 342u << 12);
  EXPECT_EQ(Memory::Read32(kBlock + 332), 0xFF800800u | 821u | 981u << 12);
  // The halfword at offset 2 goes to zero with each mirrored register write, so it is refilled
  // below before the box offset is tried.
  EXPECT_EQ(Memory::Read16(kBlock + 2), 0u);
  EXPECT_EQ(sent, Sent([] { GXSetScissor(0, 0, 640, 480); }));
  EXPECT_EQ((std::array{g_scissorLeft, g_scissorTop, g_scissorWidth, g_scissorHeight}),
            (std::array<uint32_t, 4>{0, 0, 640, 480}));
  EXPECT_EQ(Printed([] { GX__SetScissor(0, 0, 640, 480); }), "") << "a repeat prints nothing";
  // A changed rectangle prints again, so the log follows changes and is not limited to one line
  // per run.
  EXPECT_EQ(Printed([] { GX__SetScissor(8, 0, 624, 480); }), "[gx] [mode] GXSetScissor 8 0 624 480\n");

  Memory::Write16(kBlock + 2, 0xFFFF);
  GX__SetScissorBoxOffset(-4, 6);
  EXPECT_EQ(Memory::Read16(kBlock + 2), 0u);
}

TEST_F(TransformReplacements, NoMirrorWithoutTheDataBlock) {
  // A block pointer of 0 means there is no block, so the marker at kBlock + 328 must stay as it
  // is.
  Memory::Write32(0x80001FFC, 0);
  Memory::Write32(kBlock + 328, 0x12345678);
  GX__SetScissor(0, 0, 640, 480);
  EXPECT_EQ(Memory::Read32(kBlock + 328), 0x12345678u);
  // A block pointer into nothing: the mirror's fault is dropped, the call still forwarded.
  Memory::Write32(0x80001FFC, 0x70000000);
  std::vector<uint8_t> sent;
  // Captured only to keep the fault's text out of the test output; its wording is not compared.
  testing::internal::CaptureStderr();
  EXPECT_NO_THROW(sent = Sent([] { GX__SetScissor(1, 2, 3, 4); }));
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(sent, Sent([] { GXSetScissor(1, 2, 3, 4); }));
}

TEST_F(TransformReplacements, DepthScaleMirror) {
  Memory::Write32(0x80001FFC, kBlock);
  // Bit 0 is set beforehand to show that the mirror adds bit 28 to this word and does not
  // overwrite it.
  Memory::Write32(kBlock + 1532, 1);
  GX__SetZScaleOffset(0.5f, 0.25f);
  // The second argument lands first, at 1372, scaled by 2^24 - 1: 0.25 gives 4194303.75.
  EXPECT_EQ(Memory::ReadFloat32(kBlock + 1372), 0.25f * 16777215.0f);
  // The scale gets one added in the same fused step: 8388607.5 + 1 = 8388608.5, which lies halfway
  // between two floats and rounds to the even 8388608.
  EXPECT_EQ(Memory::ReadFloat32(kBlock + 1376), std::fma(0.5f, 16777215.0f, 1.0f));
  EXPECT_EQ(Memory::Read32(kBlock + 1532), 1u | 1u << 28);
}

TEST_F(TransformReplacements, PerspectiveAspectLoggedOncePerRunWithTheSwitch) {
  // The aspect is the second diagonal element over the first: 1.3333334 / 0.75 = 1.778 to three
  // places.
  PutFloats(kMatrix, {0.75f, 0, 0, 0, 0, 1.3333334f, 0, 0, 0, 0, -1.0f, -2.0f, 0, 0, -1.0f, 0});
  const auto aspectLines = [](const std::string& text) {
    size_t n = 0;
    // The first search wants the complete line; the later ones accept any aspect line, so a second
    // one with other numbers would still raise the count.
    for (size_t at = text.find("[gx] perspective aspect 1.778 lr 00000000 00000000\n"); at != std::string::npos;
         at = text.find("[gx] perspective aspect", at + 1)) {
      ++n;
    }
    return n;
  };
  EXPECT_EQ(aspectLines(Printed([] { GX__SetProjection(kMatrix, 0); })), 0u) << "switch off";
  // The call above has already run with the switch off, so the state is reset before the switch is
  // set and the next call starts afresh.
  TransformReplacementsTesting::Reset();
  environment.Set("HALVQ_LOG_ORTHO", "");
  EXPECT_EQ(aspectLines(Printed([] { GX__SetProjection(kMatrix, 0); })), 1u);
  EXPECT_EQ(aspectLines(Printed([] { GX__SetProjection(kMatrix, 0); })), 0u);
  // Element 0 is the projection type, 0 for perspective; elements 1 and 6 come from row 0, column
  // 0 and row 2, column 3 of the matrix.
  EXPECT_EQ(g_projectionVector[0], 0.0f);
  EXPECT_EQ(g_projectionVector[1], 0.75f);
  EXPECT_EQ(g_projectionVector[6], -2.0f);
}

TEST_F(TransformReplacements, OrthographicSizesLoggedOnceWithTheirOffsets) {
  environment.Set("HALVQ_LOG_ORTHO", "1");
  // The sizes are 2 divided by the scales, 512 and 256. The offsets are the negated translations
  // times half the size: 1 * 256 = 256 and -1 * 128 = -128.
  PutFloats(kMatrix, {2.0f / 512, 0, 0, -1.0f, 0, 2.0f / 256, 0, 1.0f, 0, 0, -1.0f, -1.0f, 0, 0, 0, 1.0f});
  const std::string printed = Printed([] { GX__SetProjection(kMatrix, 1); });
  EXPECT_NE(printed.find("[gx] ortho 512 x 256 (offset 256.0, -128.0) lr 00000000\n"), std::string::npos) << printed;
  EXPECT_EQ(Printed([] { GX__SetProjection(kMatrix, 1); }).find("[gx] ortho"), std::string::npos);
  // The vector packs the type, then scale and translation for x, y and z in turn, leaving out the
  // matrix's zeros.
  EXPECT_EQ((std::vector<float>(g_projectionVector, g_projectionVector + 7)),
            (std::vector<float>{1.0f, 2.0f / 512, -1.0f, 2.0f / 256, 1.0f, -1.0f, -1.0f}));
}

TEST_F(TransformReplacements, ProjectionVectorTypeIgnoresOnlyTheSign) {
  const float p[6] = {1.5f, 0.25f, 2.0f, -0.5f, -1.0f, -3.0f};
  // The same six numbers serve both layouts: a perspective matrix holds p[1] and p[3] in its third
  // column, an orthographic one in its fourth.
  const float perspective[4][4] = {{p[0], 0, p[1], 0}, {0, p[2], p[3], 0}, {0, 0, p[4], p[5]}, {0, 0, -1, 0}};
  const float ortho[4][4] = {{p[0], 0, 0, p[1]}, {0, p[2], 0, p[3]}, {0, 0, p[4], p[5]}, {0, 0, 0, 1}};
  struct Case {
    const char* name;
    float type;
    std::function<void()> expected;
  };
  // The denormal has only its lowest bit set. It is as small as a nonzero float gets, so a test
  // against a tolerance or one that flushes denormals would take it for perspective.
  const Case cases[] = {
      {"-0.0 is perspective", -0.0f, [&] { GXSetProjection(perspective, 0); }},
      {"0.0 is perspective", 0.0f, [&] { GXSetProjection(perspective, 0); }},
      {"1.0 is orthographic", 1.0f, [&] { GXSetProjection(ortho, 1); }},
      {"a denormal is orthographic", std::bit_cast<float>(1u), [&] { GXSetProjection(ortho, 1); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PutFloats(kMatrix, {c.type, p[0], p[1], p[2], p[3], p[4], p[5]});
    EXPECT_EQ(Sent([] { GX__SetProjectionv(kMatrix); }), Sent(c.expected));
    // Bits are compared because -0.0 == 0.0 as floats, which would hide a lost sign.
    EXPECT_EQ(std::bit_cast<uint32_t>(g_projectionVector[0]), std::bit_cast<uint32_t>(c.type)) << "kept as read";
  }
  // Reads back the last case's vector, 64 bytes on and so clear of the 28 source bytes, and
  // compares words to catch any change to the denormal.
  GX__GetProjectionv(kMatrix + 64);
  for (uint32_t i = 0; i < 7; ++i) EXPECT_EQ(Memory::Read32(kMatrix + 64 + 4 * i), Memory::Read32(kMatrix + 4 * i));
}

TEST_F(TransformReplacements, MatrixShadows) {
  std::vector<float> values(12);
  // The values 1 to 12 are all nonzero, so a slot written by mistake cannot pass for an untouched
  // one.
  for (int i = 0; i < 12; ++i) values[i] = static_cast<float>(i + 1);
  PutFloats(kMatrix, values);
  float m[3][4];
  std::memcpy(m, values.data(), sizeof m);
  EXPECT_EQ(Sent([] { GX__LoadPosMtxImm(kMatrix, 6); }), Sent([&] { GXLoadPosMtxImm(m, 6); }));
  // Matrix ids step by three, one per row, so id 6 is slot 2, and the current id 9 below is slot
  // 3.
  EXPECT_EQ(std::memcmp(g_pnMtx[2], m, sizeof m), 0);
  // Id 30 would be slot 10; the loop checks that it does not land in another slot instead.
  GX__LoadPosMtxImm(kMatrix, 30);
  for (const auto& slot : g_pnMtx) {
    if (&slot != &g_pnMtx[2]) {
      EXPECT_EQ(slot[0][0], 0.0f) << "only ids below 30 are shadowed";
    }
  }
  GX__SetCurrentMtx(9);
  EXPECT_EQ(g_currentPnMtx, 3u);
  EXPECT_EQ(Sent([] { GX__SetViewport(1, 2, 640, 480, 0, 1); }), Sent([] { GXSetViewport(1, 2, 640, 480, 0, 1); }));
  EXPECT_EQ((std::vector<float>(g_viewportState, g_viewportState + 6)), (std::vector<float>{1, 2, 640, 480, 0, 1}));

  // The third row stays zero, since type 1 takes only two rows from the guest.
  float texture[3][4] = {};
  std::memcpy(texture, values.data(), 8 * sizeof(float));
  EXPECT_EQ(Sent([] { GX__LoadTexMtxImm(kMatrix, 30, 1); }), Sent([&] { GXLoadTexMtxImm(texture, 30, 1); }))
      << "a 2x4 texture matrix reads 8 floats";
}

TEST_F(TransformReplacements, NullAndUnmappedPointersAreReportedAndNothingIsForwarded) {
  struct Case {
    const char* name;
    std::function<void()> call;
    const char* printed;
  };
  // The last case starts 16 bytes before the end of MEM1 but needs 28, seven floats. The report
  // names the start of the range, not the first byte beyond it.
  const Case cases[] = {
      {"texture matrix at 0", [] { GX__LoadTexMtxImm(0, 0, 0); },
       "[gx] GX guest pointer: memory error at 0x0 (null pointer)\n"},
      {"projection at 0", [] { GX__SetProjection(0, 0); },
       "[gx] GX guest pointer: memory error at 0x0 (null pointer)\n"},
      {"position matrix nowhere", [] { GX__LoadPosMtxImm(0x70000000, 0); },
       "[gx] GX guest pointer: memory error at 0x70000000 (no mapped region)"},
      {"projection vector across the end of MEM1", [] { GX__SetProjectionv(0x817FFFF0); },
       "[gx] GX guest pointer: memory error at 0x817ffff0 (no mapped region)"},
  };
  // The baseline is whatever Sent returns for a call that does nothing, so the comparison does not
  // assume that this is empty.
  const auto nothing = Sent([] {});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> sent;
    const std::string printed = Printed([&] { sent = Sent(c.call); });
    EXPECT_NE(printed.find(c.printed), std::string::npos) << printed;
    EXPECT_EQ(sent, nothing);
  }
  // The writing direction drops its faults too: neither a getter with an unmapped destination nor
  // a float written to 0 may throw.
  EXPECT_NO_THROW(GX__GetViewportv(0x70000000));
  EXPECT_NO_THROW(WriteGuestFloat(0, 1.0f, "label"));
}

TEST_F(TransformReplacements, ViewportReadBackOncePerDisplayCopyBookkeeping) {
  testing::internal::CaptureStderr();
  GX__SetViewport(10, 20, 600, 440, 0.25f, 1);
  testing::internal::GetCapturedStderr();
  // Clears the recorded frame, so that the 7 below can only come from the read that follows.
  DrawDumpTesting::Reset();
  g_gxFrameCount = 7;
  GX__GetViewportv(kMatrix);
  EXPECT_EQ(KvrzOffscreenBypassFrame(), 7u);
  // The frame count is still 7, so after this reset the second read must leave the recorded frame
  // at 0.
  DrawDumpTesting::Reset();
  GX__GetViewportv(kMatrix + 32);
  EXPECT_EQ(KvrzOffscreenBypassFrame(), 0u) << "once per display copy";
  g_gxFrameCount = 8;
  // A new frame count lets the bookkeeping run again, and it does so even when the destination is
  // null.
  GX__GetViewportv(0);
  EXPECT_EQ(KvrzOffscreenBypassFrame(), 8u);
  const float expected[6] = {10, 20, 600, 440, 0.25f, 1};
  // Both destinations are checked, because the read that skipped the bookkeeping must still
  // deliver all six values.
  for (uint32_t i = 0; i < 6; ++i) {
    EXPECT_EQ(Memory::ReadFloat32(kMatrix + 4 * i), expected[i]);
    EXPECT_EQ(Memory::ReadFloat32(kMatrix + 32 + 4 * i), expected[i]);
  }
}

}  // namespace
}  // namespace bridge_test
