// The TEV, indirect and channel replacements: range checks that print and
// drop, the arguments they normalise on the way to the renderer, the
// channel colours that begin a frame, the lighting switch, and light objects
// read back from the guest's layout.
#include <functional>

#include "tests/video/gx_replacement_test_support.h"

namespace bridge_test {
namespace {

using TevChannelReplacements = GxReplacementTest;

// Checks what becomes of the game's arguments by comparing the bytes a GX__ replacement sends with
// those of a direct GX call given the expected host values; an empty callable stands for a dropped
// call. Colours, matrices and lights are first written to guest memory at the addresses below, and
// the replacement gets only the address. Log text is captured around the same call, because some
// lines are limited in number and a second call could print something else. The channel log's line
// count and the dump target outlive a call, so the steps of those tests depend on their order.
constexpr uint32_t kColor = 0x80010000;
// The records lie 0x100 bytes apart and cannot overlap: the longest, the light, takes 64 bytes.
constexpr uint32_t kMatrix = 0x80010100;
constexpr uint32_t kLight = 0x80010200;

TEST_F(TevChannelReplacements, TevStageCount) {
  struct Case {
    uint32_t count;
    bool forwarded;
    const char* printed;
  };
  const Case cases[] = {
      {16, true, ""},
      {17, false, "[gx] GXSetNumTevStages: invalid count 17, ignoring\n"},
      {0, true, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.count);
    std::vector<uint8_t> sent;
    EXPECT_EQ(Printed([&] { sent = Sent([&] { GX__SetNumTevStages(c.count); }); }), c.printed);
    const auto direct = Sent([&] { GXSetNumTevStages(static_cast<uint8_t>(c.count)); });
    // For 17 the direct call does send that count, so the bytes must differ. That alone would also
    // be true of a count clamped to 16, which is why the refused case is compared with an empty
    // send as well.
    EXPECT_EQ(sent == direct, c.forwarded);
    if (!c.forwarded) {
      EXPECT_EQ(sent, Sent([] {}));
    }
  }
}

TEST_F(TevChannelReplacements, OutOfRangeArgumentsPrintEveryTimeAndAreDropped) {
  // A readable colour record leaves the register index as the only thing wrong in the colour
  // cases.
  PutBytes(kColor, {1, 2, 3, 4});
  struct Case {
    const char* name;
    std::function<void()> call;
    const char* printed;
  };
  // Each call prints one line even when two arguments are bad: stage 99 hides register 4, and swap
  // 7 hides swap 5. Changing the order of the checks changes which one is named.
  const Case cases[] = {
      {"stage 16", [] { GX__SetTevOp(16, 0); }, "[gx] TEV stage out of range: 16 (max 15), ignoring\n"},
      {"colour op writing register 4", [] { GX__SetTevColorOp(15, 0, 0, 0, 1, 4); },
       "[gx] TEV register out of range: 4 (max 3), ignoring\n"},
      {"alpha op at stage 99 (the stage is checked first)", [] { GX__SetTevAlphaOp(99, 0, 0, 0, 1, 4); },
       "[gx] TEV stage out of range: 99 (max 15), ignoring\n"},
      {"tev colour register 4", [] { GX__SetTevColor(4, kColor); },
       "[gx] TEV register out of range: 4 (max 3), ignoring\n"},
      {"konstant colour 4", [] { GX__SetTevKColor(4, kColor); },
       "[gx] TEV konstant color out of range: 4 (max 3), ignoring\n"},
      {"swap table 4", [] { GX__SetTevSwapModeTable(4, 0, 1, 2, 3); },
       "[gx] TEV swap selector out of range: 4 (max 3), ignoring\n"},
      {"texture swap 5", [] { GX__SetTevSwapMode(2, 1, 5); },
       "[gx] TEV swap selector out of range: 5 (max 3), ignoring\n"},
      {"both swaps out: the rasterised one is named", [] { GX__SetTevSwapMode(2, 7, 5); },
       "[gx] TEV swap selector out of range: 7 (max 3), ignoring\n"},
  };
  const auto nothing = Sent([] {});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> sent;
    EXPECT_EQ(Printed([&] { sent = Sent(c.call); }), c.printed);
    EXPECT_EQ(sent, nothing);
    // No once-only flag guards these messages, unlike those of the poke calls.
    EXPECT_EQ(Printed(c.call), c.printed) << "printed again on a repeat";
  }
}

TEST_F(TevChannelReplacements, ForwardedArguments) {
  // One run of eight bytes serves three cases. Bytes 0 to 3 are the TEV colour, 4 to 7 the
  // konstant colour, and all eight together the S10 colour: 0x1020, 0x3040, 0xFFFB, which is -5,
  // and 0x012C, which is 300.
  PutBytes(kColor, {0x10, 0x20, 0x30, 0x40, 0xFF, 0xFB, 0x01, 0x2C});
  // The values are not symmetric, so reading the matrix column by column would give a different
  // result.
  PutFloats(kMatrix, {0.5f, -0.25f, 0.125f, 1.0f, 0.0f, -1.0f});
  const float matrix[2][3] = {{0.5f, -0.25f, 0.125f}, {1.0f, 0.0f, -1.0f}};
  struct Case {
    const char* name;
    std::function<void()> replacement;
    std::function<void()> expected;
    std::function<void()> passedThrough;  // what forwarding the guest's values unchanged would send, or null
  };
  // Out-of-range stages are clamped here, not dropped: 20 becomes 15 and indirect stage 9 becomes
  // 3. Keeping only the low bits would give 4 and 1 instead, the values in that row's last entry.
  // The matrix scale -3 has to keep its sign.
  const Case cases[] = {
      {"null indirect coordinate and map become 0", [] { GX__SetIndTexOrder(1, 255, 255); },
       [] { GXSetIndTexOrder(1, 0, 0); }, [] { GXSetIndTexOrder(1, 255, 255); }},
      {"warp stage and indirect stage clamped, flags as bools", [] { GX__SetTevIndWarp(20, 9, 5, 0, 2); },
       [] { GXSetTevIndWarp(15, 3, true, false, 2); }, [] { GXSetTevIndWarp(4, 1, true, false, 2); }},
      {"indirect stage clamped, add-previous as a bool",
       [] { GX__SetTevIndirect(31, 4, 1, 2, 3, 4, 5, 7, 0, 1); },
       [] { GXSetTevIndirect(15, 3, 1, 2, 3, 4, 5, true, false, 1); }, nullptr},
      {"colour op clamp as a bool", [] { GX__SetTevColorOp(15, 1, 2, 3, 7, 3); },
       [] { GXSetTevColorOp(15, 1, 2, 3, true, 3); }, nullptr},
      {"tev colour read in memory order", [] { GX__SetTevColor(1, kColor); },
       [] { GXSetTevColor(1, GXColor{0x10, 0x20, 0x30, 0x40}); }, nullptr},
      {"S10 colour as four big-endian s16", [] { GX__SetTevColorS10(2, kColor); },
       [] { GXSetTevColorS10(2, GXColorS10{0x1020, 0x3040, -5, 300}); }, nullptr},
      {"konstant colour", [] { GX__SetTevKColor(3, kColor + 4); },
       [] { GXSetTevKColor(3, GXColor{0xFF, 0xFB, 0x01, 0x2C}); }, nullptr},
      {"indirect matrix, six big-endian floats row by row", [] { GX__SetIndTexMtx(1, kMatrix, -3); },
       [&matrix] { GXSetIndTexMtx(1, matrix, -3); }, nullptr},
      {"swap mode in range", [] { GX__SetTevSwapMode(15, 3, 2); }, [] { GXSetTevSwapMode(15, 3, 2); }, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto sent = Sent(c.replacement);
    EXPECT_EQ(sent, Sent(c.expected));
    // Rows with a null entry skip this. In the others it shows that the replacement did the
    // adjusting, since the unadjusted values send different bytes.
    if (c.passedThrough) {
      EXPECT_NE(sent, Sent(c.passedThrough));
    }
  }
}

TEST_F(TevChannelReplacements, RecordsAtUnmappedAddressesRaiseTheirFault) {
  EXPECT_THROW(GX__SetTevColor(0, 0x70000000), Memory::AccessViolation);
  // The S10 record takes eight bytes and starts four bytes before main memory ends at 0x81800000,
  // so its first half is readable and its second half faults.
  EXPECT_THROW(GX__SetTevColorS10(0, 0x817FFFFC), Memory::AccessViolation);
  EXPECT_THROW(GX__SetIndTexMtx(0, 0x70000000, 0), Memory::AccessViolation);
  EXPECT_THROW(GX__SetChanMatColor(0, 0x70000000), Memory::AccessViolation);
}

TEST_F(TevChannelReplacements, ChannelColourBeginsAFrameFirstAndLogsSixtyTimes) {
  PutBytes(kColor, {0x11, 0x22, 0x33, 0x44});
  // With no frame active, the colour call has to begin one itself before it forwards anything.
  g_easelFrameActive = false;
  std::vector<uint8_t> sent;
  const std::string printed = Printed([&] { sent = Sent([] { GX__SetChanAmbColor(1, kColor); }); });
  // Only the end is compared, which leaves room for lines written while the frame begins.
  EXPECT_TRUE(printed.ends_with("[gx] [qlnchan] amb ch 1 11223344\n")) << printed;
  EXPECT_EQ(FakeRenderer::beginCalls, 1u);
  EXPECT_TRUE(g_easelFrameActive);
  EXPECT_EQ(sent, Sent([] { GXSetChanAmbColor(1, GXColor{0x11, 0x22, 0x33, 0x44}); }));

  EXPECT_EQ(Printed([] { GX__SetChanMatColor(0, kColor); }), "[gx] [qlnchan] mat ch 0 11223344\n");
  std::string more;
  for (int i = 1; i < 61; ++i) more += Printed([] { GX__SetChanAmbColor(1, kColor); });
  // The loop makes 60 ambient calls after the one at the top, 61 in all, and the last prints
  // nothing. The material line in between does not count against the ambient limit; if it did,
  // only 58 would appear here.
  EXPECT_EQ(std::count(more.begin(), more.end(), '\n'), 59) << "60 lines in all";
  EXPECT_EQ(FakeRenderer::beginCalls, 1u) << "a frame already active is kept";
}

TEST_F(TevChannelReplacements, NoLightSwitchForcesLightingOff) {
  struct Case {
    bool switchSet;
    bool enable;
  };
  for (const Case c : {Case{false, true}, Case{true, false}}) {
    SCOPED_TRACE(c.switchSet);
    TevChannelReplacementsTesting::Reset();
    if (c.switchSet) {
      environment.Set("QLN_NOLIGHT", "");
    } else {
      environment.Unset("QLN_NOLIGHT");
    }
    std::vector<uint8_t> sent;
    const std::string printed = Printed([&] { sent = Sent([] { GX__SetChanCtrl(0, 1, 1, 0, 0x83, 2, 1); }); });
    // The switch replaces the enable argument alone; sources, light mask, diffuse and attenuation
    // arrive as given.
    EXPECT_EQ(sent, Sent([&] { GXSetChanCtrl(0, c.enable, 1, 0, 0x83, 2, 1); }));
    // The line shows the enable value that was sent, not the one asked for.
    EXPECT_EQ(printed, std::string("[gx] [qlnchan] ctrl ch 0 en ") + (c.enable ? "1" : "0") +
                           " amb 1 mat 0 lights 83 diff 2 attn 1 lr 00000000\n");
  }
  // The switch is still set from the last case, so the requested enable of 1 becomes 0 and nothing
  // is left to report. In the loop the forced-off control was logged because its other arguments
  // were not zero.
  EXPECT_EQ(Printed([] { GX__SetChanCtrl(0, 1, 0, 0, 0, 0, 0); }), "")
      << "a control with everything off after the forcing is not logged";
}

TEST_F(TevChannelReplacements, InvalidLightObjectsLoadNothing) {
  // Null, a record cut short by the end of memory (16 bytes left of the 64 needed) and an unmapped
  // address. Unlike the colour records, a bad light gives a log line instead of an access fault.
  for (const uint32_t address : {0u, 0x817FFFF0u, 0x70000000u}) {
    SCOPED_TRACE(address);
    std::vector<uint8_t> sent;
    const std::string printed = Printed([&] { sent = Sent([&] { GX__LoadLightObjImm(address, 1); }); });
    char expected[96];
    std::snprintf(expected, sizeof expected, "[gx] GXLoadLightObjImm: invalid GXLightObj @0x%08X\n", address);
    EXPECT_EQ(printed, expected);
    EXPECT_EQ(sent, Sent([] {}));
  }
}

TEST_F(TevChannelReplacements, LightObjectReadFromTheGuestLayout) {
  PutBytes(kLight, std::vector<uint8_t>(12, 0xEE));  // not read
  PutBytes(kLight + 12, {0x80, 0x40, 0x20, 0xFF});
  // From offset 16 come twelve floats: six attenuation coefficients, then the position, then the
  // direction.
  PutFloats(kLight + 16, {1.0f, 2.0f, 3.0f, 4.0f, 5.0f, 6.0f, 10.0f, 20.0f, 30.0f, 0.0f, 0.0f, 1.0f});
  // Builds the expected light through the host calls. The zeros need the matching sign because
  // bytes are compared: negating the stored 0.0 gives -0.0, which is equal as a number but has its
  // top bit set.
  const auto light = [](float nz) {
    GXLightObj obj{};
    GXInitLightColor(&obj, GXColor{0x80, 0x40, 0x20, 0xFF});
    GXInitLightAttn(&obj, 1.0f, 2.0f, 3.0f, 4.0f, 5.0f, 6.0f);
    GXInitLightPos(&obj, 10.0f, 20.0f, 30.0f);
    GXInitLightDir(&obj, nz == 1.0f ? 0.0f : -0.0f, nz == 1.0f ? 0.0f : -0.0f, nz);
    GXLoadLightObjImm(&obj, 4);
  };
  const auto sent = Sent([] { GX__LoadLightObjImm(kLight, 4); });
  EXPECT_EQ(sent, Sent([&] { light(-1.0f); }))
      << "the stored direction (0, 0, 1) reaches GXInitLightDir as (-0, -0, -1)";
  // Passing the stored direction on without negating it would send different bytes.
  EXPECT_NE(sent, Sent([&] { light(1.0f); }));
}

TEST_F(TevChannelReplacements, TevColourDumpLinesOnlyInTheTargetFrameAndTheNext) {
  PutBytes(kColor, {0xAB, 0xCD, 0xEF, 0x01});
  // Has to be written before the first colour call, which reads the target. Leading spaces and the
  // line end do not disturb the number.
  WriteFile("drawdump.txt", "  120\n");
  CpuContext ctx{};
  ctx.lr = 0x80012340;
  g_currentCpuContext = &ctx;
  struct Case {
    uint32_t presented;
    const char* printed;
  };
  // The window is two frames wide, so the frames on either side of 120 and 121 stay silent.
  const Case cases[] = {
      {119, ""},
      {120, "[gx] [drawdump] tevcolor 2 ABCDEF01 lr 80012340\n"},
      {121, "[gx] [drawdump] tevcolor 2 ABCDEF01 lr 80012340\n"},
      {122, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.presented);
    ViRetrace::s_presentedXfbFrames = c.presented;
    EXPECT_EQ(Printed([] { GX__SetTevColor(2, kColor); }), c.printed);
  }
  // The target was read once: a changed file does not move the window.
  WriteFile("drawdump.txt", "300");
  ViRetrace::s_presentedXfbFrames = 120;
  EXPECT_EQ(Printed([] { GX__SetTevColor(2, kColor); }), cases[1].printed);
  ViRetrace::s_presentedXfbFrames = 300;
  EXPECT_EQ(Printed([] { GX__SetTevColor(2, kColor); }), "");
}

TEST_F(TevChannelReplacements, NoDumpLinesWithoutTheFile) {
  PutBytes(kColor, {1, 2, 3, 4});
  // Frames 0 and 1 would be the window of a target of 0, so a missing file must not be taken for
  // that number.
  for (const uint32_t presented : {0u, 1u, 120u}) {
    ViRetrace::s_presentedXfbFrames = presented;
    EXPECT_EQ(Printed([] { GX__SetTevColorS10(0, kColor); }), "");
  }
}

}  // namespace
}  // namespace bridge_test
