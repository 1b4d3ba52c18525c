// The pixel-engine replacements: booleans normalised on the way to the
// renderer, the once-only messages of the pokes, the alpha-test override
// file, the fog colour read from guest memory, the culling diagnostics and
// the cull-mode getter.
#include <functional>

#include "tests/video/gx_replacement_test_support.h"

namespace bridge_test {
namespace {

using PixelEngineReplacements = GxReplacementTest;

// Calls each GX__ replacement the way the game would and compares the bytes returned by Sent with
// those of a direct GX call given the values it should arrive at. Printed collects the log text,
// and where both results matter Sent runs inside it, so that a single call yields both. The
// replacements remember things between calls, such as messages already written and whether the
// override file was found, so the order of calls within a test is part of what it checks.
constexpr uint32_t kColor = 0x80010000;

TEST_F(PixelEngineReplacements, BooleansArriveAsTrueOrFalse) {
  struct Case {
    const char* name;
    std::function<void()> replacement;
    std::function<void()> expected;
  };
  // Several inputs are true only when all 32 bits are looked at: 0x100 and 0x80000000 have a zero
  // low byte, so narrowing them to 8 bits would turn them into false. In (5, 3, 9) just the outer
  // two are booleans; the comparison 3 must arrive as it is.
  const Case cases[] = {
      {"colour update 2", [] { GX__SetColorUpdate(2); }, [] { GXSetColorUpdate(true); }},
      {"alpha update 0x100", [] { GX__SetAlphaUpdate(0x100); }, [] { GXSetAlphaUpdate(true); }},
      {"z mode (5, 3, 9)", [] { GX__SetZMode(5, 3, 9); }, [] { GXSetZMode(true, 3, true); }},
      {"z compare location 0", [] { GX__SetZCompLoc(0); }, [] { GXSetZCompLoc(false); }},
      {"dither 0x80000000", [] { GX__SetDither(0x80000000); }, [] { GXSetDither(true); }},
      {"destination alpha (4, 0x7F)", [] { GX__SetDstAlpha(4, 0x7F); }, [] { GXSetDstAlpha(true, 0x7F); }},
      {"coplanar 3", [] { GX__SetCoPlanar(3); }, [] { GXSetCoPlanar(true); }},
      {"blend mode unchanged", [] { GX__SetBlendMode(1, 4, 5, 0); }, [] { GXSetBlendMode(1, 4, 5, 0); }},
      {"pixel format unchanged", [] { GX__SetPixelFmt(2, 0); }, [] { GXSetPixelFmt(2, 0); }},
      {"z texture unchanged", [] { GX__SetZTexture(1, 0x11, 7); }, [] { GXSetZTexture(1, 0x11, 7); }},
      {"clip mode unchanged", [] { GX__SetClipMode(1); }, [] { GXSetClipMode(1); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Sent(c.replacement), Sent(c.expected));
  }
  // The equalities above would also hold if the sent bytes did not depend on the flag at all; this
  // shows that they do.
  EXPECT_NE(Sent([] { GX__SetColorUpdate(2); }), Sent([] { GXSetColorUpdate(false); }));
}

// The renderer ends the process on a pixel format it does not know.
TEST_F(PixelEngineReplacements, UnknownPixelFormatIsDroppedNotFatal) {
  std::vector<uint8_t> sent;
  EXPECT_EQ(Printed([&] { sent = Sent([] { GX__SetPixelFmt(8, 0); }); }),
            "[gx] pixel format out of range: 8 (max 7), ignoring\n");
  // An empty callable gives the baseline for "nothing sent", which stays right even if Sent adds
  // bytes of its own.
  EXPECT_EQ(sent, Sent([] {}));
  // 7 is the highest format let through, so 7 and 8 pin both sides of the limit.
  EXPECT_EQ(Sent([] { GX__SetPixelFmt(7, 1); }), Sent([] { GXSetPixelFmt(7, 1); }));
}

TEST_F(PixelEngineReplacements, PokesAndAbortSayOnceAndDoNothing) {
  struct Case {
    std::function<void()> call;
    const char* message;
  };
  // Each replacement needs its own once-only flag: with a shared one, the cases after the first
  // would print nothing.
  const Case cases[] = {
      {[] { GX__AbortFrame(); }, "GXAbortFrame: no partial GPU frame to abandon (no-op)"},
      {[] { GX__PokeAlphaMode(6, 128); }, "GXPokeAlphaMode: CPU-to-EFB poke modes are not emulated (no-op)"},
      {[] { GX__PokeAlphaRead(1); }, "GXPokeAlphaRead: CPU-to-EFB poke modes are not emulated (no-op)"},
      {[] { GX__PokeAlphaUpdate(1); }, "GXPokeAlphaUpdate: CPU-to-EFB poke modes are not emulated (no-op)"},
      {[] { GX__PokeBlendMode(1, 4, 5, 0); }, "GXPokeBlendMode: CPU-to-EFB poke modes are not emulated (no-op)"},
      {[] { GX__PokeColorUpdate(1); }, "GXPokeColorUpdate: CPU-to-EFB poke modes are not emulated (no-op)"},
      {[] { GX__PokeDstAlpha(1, 2); }, "GXPokeDstAlpha: CPU-to-EFB poke modes are not emulated (no-op)"},
      {[] { GX__PokeDither(1); }, "GXPokeDither: CPU-to-EFB poke modes are not emulated (no-op)"},
      {[] { GX__PokeZMode(1, 3, 1); }, "GXPokeZMode: CPU-to-EFB poke modes are not emulated (no-op)"},
  };
  const auto nothing = Sent([] {});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    std::vector<uint8_t> sent;
    EXPECT_EQ(Printed([&] { sent = Sent(c.call); }), std::string("[gx] ") + c.message + "\n");
    EXPECT_EQ(sent, nothing);
    EXPECT_EQ(Printed(c.call), "") << "a second call writes nothing";
  }
}

TEST_F(PixelEngineReplacements, AlphaTestOverrideFile) {
  struct Case {
    const char* name;
    bool file;
    uint32_t comp0, ref0, op, comp1, ref1;
    std::function<void()> expected;
  };
  // The first row is rewritten to comparison 7 on both sides, joined by operation 1. The next two
  // rows each differ from it in one argument, 127 for 128 or 4 for 6, and must keep the game's
  // values although the file exists.
  const Case cases[] = {
      {"the game's GEQUAL 128 test always passes", true, 6, 128, 0, 3, 255,
       [] { GXSetAlphaCompare(7, 128, 1, 7, 255); }},
      {"reference 127 passes unchanged", true, 6, 127, 0, 3, 255, [] { GXSetAlphaCompare(6, 127, 0, 3, 255); }},
      {"another comparison passes unchanged", true, 4, 128, 0, 3, 255, [] { GXSetAlphaCompare(4, 128, 0, 3, 255); }},
      {"without the file nothing changes", false, 6, 128, 0, 3, 255, [] { GXSetAlphaCompare(6, 128, 0, 3, 255); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The answer to "is the file there" is remembered, so it has to be forgotten before the folder
    // is changed for the next case. Without this the last case would still get the override found
    // by the earlier ones.
    PixelEngineReplacementsTesting::Reset();
    std::filesystem::remove("alphatest_off.txt");
    if (c.file) std::filesystem::create_directory("alphatest_off.txt");  // any kind of file counts
    // Cleared first, so that the check below proves this very call set it, with or without the
    // override.
    g_alphaCompareValid = false;
    EXPECT_EQ(Sent([&] { GX__SetAlphaCompare(c.comp0, c.ref0, c.op, c.comp1, c.ref1); }), Sent(c.expected));
    EXPECT_TRUE(g_alphaCompareValid);
  }
  // Looked for once: the file that is gone now still counts.
  std::filesystem::remove("alphatest_off.txt");
  // The last case ran without the file, so the remembered answer is "absent" and the arguments go
  // through unchanged.
  EXPECT_EQ(Sent([] { GX__SetAlphaCompare(6, 128, 0, 3, 255); }), Sent([] { GXSetAlphaCompare(6, 128, 0, 3, 255); }));
  PixelEngineReplacementsTesting::Reset();
  std::filesystem::create_directory("alphatest_off.txt");
  // This call does not match the override itself, yet it must trigger the lookup. If the lookup
  // waited for a matching call, the one below would search after the removal and send 6, 128
  // unchanged.
  GX__SetAlphaCompare(4, 0, 0, 4, 0);
  std::filesystem::remove("alphatest_off.txt");
  EXPECT_EQ(Sent([] { GX__SetAlphaCompare(6, 128, 0, 3, 255); }), Sent([] { GXSetAlphaCompare(7, 128, 1, 7, 255); }));
}

TEST_F(PixelEngineReplacements, FogColourFromGuestMemoryAndDepthsFromTheFloatRegisters) {
  PutBytes(kColor, {0x80, 0x80, 0x80, 0xFF});
  CpuContext ctx{};
  ctx.gpr[3] = 2;
  ctx.gpr[4] = kColor;
  const double depths[4] = {10.0, 500.0, 1.0, 1000.0};
  // A register slot holds the raw bits of a double, so 10.0 is stored as 0x4024000000000000; a
  // plain conversion would store the integer 10.
  for (int i = 0; i < 4; ++i) ctx.fpr[1 + i] = std::bit_cast<uint64_t>(depths[i]);
  const auto sent = Sent([&] { func_80101B7C(&ctx); });
  EXPECT_EQ(sent, Sent([] { GXSetFog(2, 10.0f, 500.0f, 1.0f, 1000.0f, GXColor{0x80, 0x80, 0x80, 0xFF}); }))
      << "an opaque mid-grey";
  // The registers stay the same and only guest memory changes, so the colour has to be read again
  // on each call. The new bytes are the old ones reversed, which makes a read in the wrong byte
  // order visible.
  PutBytes(kColor, {0xFF, 0x80, 0x80, 0x80});
  EXPECT_NE(sent, Sent([&] { func_80101B7C(&ctx); }));
  EXPECT_EQ(Sent([&] { func_80101B7C(&ctx); }),
            Sent([] { GXSetFog(2, 10.0f, 500.0f, 1.0f, 1000.0f, GXColor{0xFF, 0x80, 0x80, 0x80}); }));
  EXPECT_THROW(GX__SetFog(2, 0, 1, 0, 1, 0x70000000), Memory::AccessViolation);
}

TEST_F(PixelEngineReplacements, CullingDiagnostics) {
  CpuContext ctx{};
  struct Case {
    const char* name;
    bool context;
    uint32_t lr;
    bool recording;
    const char* printed;
  };
  // 48 KiB is 0xC000, so the range ends just before 0x8008C000, the first address that prints
  // nothing. The recording case has its caller outside the range, so its line can come only from
  // the recording flag.
  const Case cases[] = {
      {"no guest context", false, 0, false, ""},
      {"a caller in the 48 KiB from 0x80080000", true, 0x80081234, false, "[gx] [qlncull] mode 2 lr 80081234\n"},
      {"a caller just past them", true, 0x8008C000, false, ""},
      {"while the sibling recording is open", true, 0x80001000, true, "[gx] [qlnrec] cull 2\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ctx.lr = c.lr;
    g_currentCpuContext = c.context ? &ctx : nullptr;
    g_qlnEaselDlActive = c.recording;
    std::vector<uint8_t> sent;
    EXPECT_EQ(Printed([&] { sent = Sent([] { GX__SetCullMode(2); }); }), c.printed);
    // The diagnostics only watch: the cull mode is forwarded the same way in every case.
    EXPECT_EQ(sent, Sent([] { GXSetCullMode(2); }));
  }
}

TEST_F(PixelEngineReplacements, DrawDumpLinesWhileTheWindowIsOpen) {
  OpenDrawDumpWindow();
  EXPECT_EQ(Printed([] { GX__SetBlendMode(1, 4, 5, 0); }), "[gx] [drawdump] blend 1 4 5 0\n");
  EXPECT_EQ(Printed([] { GX__SetZMode(1, 3, 0); }), "[gx] [drawdump] zmode 1 3 0\n");
  EXPECT_EQ(Printed([] { GX__SetAlphaCompare(6, 128, 0, 3, 255); }), "[gx] [drawdump] alphacmp 6 128 0 3 255\n");
  ViRetrace::s_presentedXfbFrames = 7;
  // The same blend call printed a line above, so the changed frame count alone accounts for the
  // silence.
  EXPECT_EQ(Printed([] { GX__SetBlendMode(1, 4, 5, 0); }), "");
}

TEST_F(PixelEngineReplacements, CullModeGetterStoresBigEndian) {
  constexpr uint32_t kMode = 0x80010010;
  // Filled with ones so that a store narrower than 32 bits would leave some of them behind; a
  // store in the opposite byte order would read back as 0x02000000.
  Memory::Write32(kMode, 0xFFFFFFFF);
  GX__SetCullMode(2);
  GX__GetCullMode(kMode);
  EXPECT_EQ(Memory::Read32(kMode), 2u);
  // Guest address 0 is accepted as a destination and raises no access fault.
  EXPECT_NO_THROW(GX__GetCullMode(0));
}

}  // namespace
}  // namespace bridge_test
