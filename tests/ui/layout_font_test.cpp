// Bitmap fonts of both formats, the font cache, text measuring and wrapping,
// and text quads in an ImGui draw list.
#include <gtest/gtest.h>
#include <imgui.h>

#include <algorithm>
#include <limits>
#include <thread>

#include "runtime/ui/layout_font.h"
#include "tests/ui/layout_test_support.h"
#include "tests/support/imgui_headless.h"

namespace {

using namespace layout_fixtures;
using GameLayout::Font;

// The parser fills its out-parameter and reports failure through ready, so a test has to check
// ready itself. With the default description the font holds four glyphs: A, B, C and space, at
// indices 0 to 3.
Font ParsedRfnt(const RfntDesc& desc = {}) {
  Font font;
  GameLayout::ParseRfntFont(Rfnt(desc), font);
  return font;
}

// Counterpart of ParsedRfnt for the other format. The default font maps its last glyph, index 3,
// to 'd'.
Font ParsedBfn(const BfnDesc& desc = {}) {
  Font font;
  GameLayout::ParseBfnFont(Bfn(desc), font);
  return font;
}

using LayoutFont = layout_test::LayoutTest;

TEST_F(LayoutFont, AnRfntFontReadsItsSheetsWidthsAndCodeMaps) {
  const Font font = ParsedRfnt();
  ASSERT_TRUE(font.ready);
  EXPECT_EQ(font.lineFeed, 20);
  EXPECT_EQ(font.height, 16);
  EXPECT_EQ(font.width, 12);
  EXPECT_EQ(font.ascent, 14);
  EXPECT_EQ(font.cellWidth, 7);
  EXPECT_EQ(font.cellHeight, 7);
  // The first texture handle handed out under this fixture is 1000. The drawing test below relies
  // on the same number to recognise the sheet in the draw commands.
  EXPECT_EQ(font.sheets, std::vector<uint64_t>{1000});
  ASSERT_EQ(layout_test::Uploads().size(), 1u);
  EXPECT_EQ(layout_test::Uploads()[0].width, 16u);
  // The index is in bytes: texel (1, 1) of a sheet 16 wide is texel 1 * 16 + 1 = 17, at four bytes
  // each.
  EXPECT_EQ(layout_test::Uploads()[0].pixels[4 * 17], 2) << "texel (1, 1) of the sheet";
  ASSERT_EQ(font.glyphs.size(), 4u);
  // The right texture edge follows the glyph's own width, not the cell's. B starts at pixel 8 and
  // is 6 wide, so it spans 8/16 to 14/16, although its cell is 7 wide.
  const Font::Glyph& b = font.glyphs[1];
  EXPECT_EQ(b.left, 1);
  EXPECT_EQ(b.glyphWidth, 6);
  EXPECT_EQ(b.advance, 8);
  // Cells are 7 pixels with a 1-pixel gap: glyph 1 is column 1, glyph 2 row 1.
  EXPECT_EQ(std::vector<float>({b.s0, b.t0, b.s1, b.t1}), std::vector<float>({0.5f, 0.0f, 14 / 16.0f, 7 / 16.0f}));
  const Font::Glyph& c = font.glyphs[2];
  EXPECT_EQ(std::vector<float>({c.s0, c.t0, c.s1, c.t1}), std::vector<float>({0.0f, 0.5f, 7 / 16.0f, 15 / 16.0f}));
  // Find returns a pointer into the font's own glyph vector, so comparing addresses proves which
  // entry was chosen. Such a pointer is good only while that font and its vector stay unchanged.
  EXPECT_EQ(font.Find(u'B'), &font.glyphs[1]);
  EXPECT_EQ(font.Find(u' '), &font.glyphs[3]);
}

TEST_F(LayoutFont, GlyphsPastOneSheetGoToTheNext) {
  RfntDesc desc;
  // One column and two rows hold two glyphs a sheet. Glyphs 0 and 1 fill sheet 0, glyph 2 opens
  // sheet 1, and glyph 3 takes its second row, at 8/16 = 0.5.
  desc.across = 1;
  desc.down = 2;
  desc.sheets = 2;
  const Font font = ParsedRfnt(desc);
  ASSERT_TRUE(font.ready);
  EXPECT_EQ(font.sheets.size(), 2u);
  EXPECT_EQ(font.glyphs[1].sheet, 0);
  EXPECT_EQ(font.glyphs[2].sheet, 1);
  EXPECT_EQ(font.glyphs[3].t0, 0.5f);
}

// One alternate index and the glyph an unmapped unit should then resolve to.
struct AlternateCase {
  const char* name;
  uint16_t alternate;
  int expectedGlyph;  // -1: none
};

// The font has four glyphs, so an alternate index of 5 names nothing and Find has to return null
// instead of indexing past the end.
TEST_F(LayoutFont, UnmappedUnitsUseTheAlternateGlyphWhenItExists) {
  const AlternateCase cases[] = {
      {"alternate glyph 2", 2, 2},
      {"alternate glyph 5 of four", 5, -1},
  };
  for (const AlternateCase& c : cases) {
    RfntDesc desc;
    desc.alternate = c.alternate;
    const Font font = ParsedRfnt(desc);
    const Font::Glyph* glyph = font.Find(u'z');
    if (c.expectedGlyph < 0) {
      EXPECT_EQ(glyph, nullptr) << c.name;
    } else {
      EXPECT_EQ(glyph, &font.glyphs[static_cast<size_t>(c.expectedGlyph)]) << c.name;
    }
    // At size 12 the scale is 12 / 12 = 1 and A advances 6. An unmapped z adds the alternate's 7,
    // giving 6 + 7 + 6 = 19, or nothing at all, giving 6 + 6 = 12.
    EXPECT_EQ(GameLayout::MeasureText(&font, u"AzA", 12), c.expectedGlyph < 0 ? 12.0f : 19.0f) << c.name;
  }
}

// Tables that link back to themselves are read once.
TEST_F(LayoutFont, LoopingTableChainsEnd) {
  Bytes file = Rfnt({});
  // The block that starts at byte 16 stores file offsets to the first width table and the first
  // code map, 20 and 24 bytes in.
  const uint32_t widths = ReadBe32At(file, 16 + 20);
  const uint32_t maps = ReadBe32At(file, 16 + 24);
  // These fields link to the next table of each chain. Pointing them at their own table makes an
  // endless loop for a reader that doesn't stop at a repeat. It also cuts off whatever was linked
  // next, which is why one code-map entry goes missing below.
  Set32(file, widths + 4, widths);
  Set32(file, maps + 8, maps);
  Font font;
  GameLayout::ParseRfntFont(file, font);
  EXPECT_TRUE(font.ready);
  EXPECT_EQ(font.glyphs.size(), 4u);
  EXPECT_EQ(font.codeMap.size(), 3u) << "the direct map alone; the scan map was unlinked";
}

// Code-map ranges may repeat, so a small file could ask for billions of
// entries; a font stops taking tables after sixteen times every code unit.
TEST_F(LayoutFont, RepeatedCodeMapRangesHaveALimit) {
  RfntDesc desc;
  // The default maps are removed so that only the twenty full-range tables count towards the
  // limit.
  desc.scanPairs.clear();
  desc.directMaps.clear();
  // Each table covers all 65536 units and maps unit 0 to its own number. Later tables overwrite
  // earlier ones, so the value left at unit 0 tells which table was read last: 15 after tables 0
  // to 15.
  for (uint16_t table = 0; table < 20; ++table) desc.directMaps.push_back({0, 0xFFFF, table});
  const Font font = ParsedRfnt(desc);
  EXPECT_TRUE(font.ready);
  EXPECT_EQ(font.codeMap.size(), 0x10000u);
  EXPECT_EQ(font.codeMap.at(0), 15) << "the sixteenth table is the last one read";
}

// Each prefix of both files goes through both parsers, so a parser also meets the other format's
// data. Prefixes under 49 bytes (RFNT) or 65 bytes (BFN) must leave the font not ready; for longer
// ones the test asks only that parsing returns without crashing.
TEST_F(LayoutFont, EveryCutOfAFontFileIsReadSafely) {
  for (const Bytes& whole : {Rfnt({}), Bfn({})}) {
    for (size_t length = 0; length < whole.size(); ++length) {
      const Bytes cut(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(length));
      Font rfnt;
      Font bfn;
      GameLayout::ParseRfntFont(cut, rfnt);
      GameLayout::ParseBfnFont(cut, bfn);
      if (length < 49) {
        EXPECT_FALSE(rfnt.ready) << length;
      }
      if (length < 65) {
        EXPECT_FALSE(bfn.ready) << length;
      }
    }
  }
  // Without its sheet data an RFNT font still reads its code maps.
  Bytes file = Rfnt({});
  // This overwrites the sheet data offset with one far beyond the end of the file. The parser must
  // drop the glyphs yet go on to the code maps, so a filled code map does not imply that any glyph
  // exists.
  Set32(file, 16 + 16, 0xFFFFFFF0);
  Font font;
  GameLayout::ParseRfntFont(file, font);
  EXPECT_FALSE(font.ready);
  EXPECT_TRUE(font.glyphs.empty());
  EXPECT_EQ(font.codeMap.size(), 4u);
}

TEST_F(LayoutFont, ABfnFontNarrowsItsGlyphsByTheirWidths) {
  const Font font = ParsedBfn();
  ASSERT_TRUE(font.ready);
  EXPECT_EQ(font.height, 24);
  EXPECT_EQ(font.width, 24);
  EXPECT_EQ(font.lineFeed, 24) << "taken from the cell height when 0";
  EXPECT_EQ(font.ascent, 20);
  EXPECT_EQ(font.alternateGlyph, 0);
  EXPECT_EQ(font.sheets.size(), 1u);
  ASSERT_EQ(font.glyphs.size(), 4u);
  // (left 2, width 10) in a 24-pixel cell of a 48-pixel sheet.
  const Font::Glyph& a = font.glyphs[0];
  EXPECT_EQ(a.left, 1);
  EXPECT_EQ(a.glyphWidth, 10);
  EXPECT_EQ(a.advance, 12);
  // The left bearing and width select part of the cell: the glyph spans pixels 2 to 2 + 10 = 12 of
  // the 48-pixel sheet. Vertically the edges are pulled in by half a texel, from 0.5 to 23.5.
  EXPECT_FLOAT_EQ(a.s0, 2 / 48.0f);
  EXPECT_FLOAT_EQ(a.s1, 12 / 48.0f);
  EXPECT_FLOAT_EQ(a.t0, 0.5f / 48.0f);
  EXPECT_FLOAT_EQ(a.t1, 23.5f / 48.0f);
  EXPECT_EQ(font.glyphs[1].advance, 8) << "width 1";
  EXPECT_EQ(font.glyphs[2].advance, 9) << "width 2, left 9";
  EXPECT_EQ(font.glyphs[3].advance, 26);
  EXPECT_FLOAT_EQ(font.glyphs[3].s0, 0.5f) << "column 1, no gaps";
  EXPECT_EQ(font.Find(u'd'), &font.glyphs[3]);
}

// An inverted range yields an empty code map, and a BFN font that can't find any character must
// not report itself ready.
TEST_F(LayoutFont, ABfnFontWithoutACodeMapIsNotReady) {
  BfnDesc desc;
  desc.mapFirst = 'z';
  desc.mapLast = 'a';  // last before first: no entries
  EXPECT_FALSE(ParsedBfn(desc).ready);
}

// Names ending in .bfn are looked up in font/ and parsed as BFN, while .brfnt names come from
// US/EngUS/Font/. The file for cache_c.bfn is deliberately put in the wrong folder so that its
// load fails.
TEST_F(LayoutFont, FontsAreReadFromTheirFolderByExtensionAndCachedOnce) {
  WriteGameFile("US/EngUS/Font/cache_a.brfnt", Rfnt({}));
  WriteGameFile("font/cache_b.bfn", Bfn({}));
  WriteGameFile("US/EngUS/Font/.bfn", Rfnt({}));
  WriteGameFile("US/EngUS/Font/cache_c.bfn", Bfn({}));
  testing::internal::CaptureStderr();
  const std::shared_ptr<Font> a = GameLayout::LoadFont("cache_a.brfnt");
  const std::shared_ptr<Font> b = GameLayout::LoadFont("cache_b.bfn");
  const std::shared_ptr<Font> dotBfn = GameLayout::LoadFont(".bfn");
  const std::shared_ptr<Font> c = GameLayout::LoadFont("cache_c.bfn");
  // The whole text is compared, so it also proves that the three successful loads print nothing.
  // The prefix of the second message differs between the formats, as the missing .brfnt below
  // shows.
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "[runtime] netplay ui: /font/cache_c.bfn is not in the game folder\n"
            "[runtime] startup: could not load the game font cache_c.bfn\n");
  EXPECT_TRUE(a->ready);
  EXPECT_TRUE(b->ready);
  EXPECT_TRUE(dotBfn->ready) << "\".bfn\" alone is an RFNT name";
  EXPECT_FALSE(c->ready);

  // Now the disk contradicts the cache both ways: the failed font's file exists and the loaded
  // font's file is gone. Getting the same pointers back with no output shows that neither name is
  // read from disk again.
  WriteGameFile("font/cache_c.bfn", Bfn({}));
  std::filesystem::remove(GameFolder() / "files" / "US" / "EngUS" / "Font" / "cache_a.brfnt");
  testing::internal::CaptureStderr();
  EXPECT_EQ(GameLayout::LoadFont("cache_c.bfn"), c) << "a failed font is not read again";
  EXPECT_EQ(GameLayout::LoadFont("cache_a.brfnt"), a);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");

  // A missing font still yields a non-null object that is merely not ready, which is why it can be
  // dereferenced here.
  testing::internal::CaptureStderr();
  EXPECT_FALSE(GameLayout::LoadFont("cache_missing.brfnt")->ready);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "[runtime] netplay ui: /US/EngUS/Font/cache_missing.brfnt is not in the game folder\n"
            "[runtime] netplay ui: could not load the game font cache_missing.brfnt\n");
  // FontReady accepts a null font and answers false.
  EXPECT_FALSE(GameLayout::FontReady(nullptr));
}

// The cache is shared by every thread that draws text; threads asking for
// one new name at once may each read it, and all end with a cached font.
TEST_F(LayoutFont, ThreadsAskingForOneFontAtOnceAllGetOne) {
  testing::internal::CaptureStderr();
  // The vector gets its full size before any thread starts, so each thread writes its own element
  // and nothing is reallocated under it. The index is captured by value because the loop goes on
  // changing it.
  std::vector<std::shared_ptr<Font>> fonts(4);
  std::vector<std::thread> threads;
  for (size_t i = 0; i < fonts.size(); ++i) {
    threads.emplace_back([&fonts, i] { fonts[i] = GameLayout::LoadFont("concurrent_missing.brfnt"); });
  }
  for (std::thread& thread : threads) thread.join();
  // The captured text is discarded, since the number of messages depends on how many threads miss
  // the cache together.
  testing::internal::GetCapturedStderr();
  // Read only after every thread has been joined, so this is the settled cache entry. The threads
  // may hold different objects, hence the search for one match below.
  const std::shared_ptr<Font> cached = GameLayout::LoadFont("concurrent_missing.brfnt");
  for (const std::shared_ptr<Font>& font : fonts) {
    ASSERT_NE(font, nullptr);
    EXPECT_FALSE(font->ready);
  }
  EXPECT_NE(std::find(fonts.begin(), fonts.end(), cached), fonts.end()) << "the cache holds one of them";
}

struct Utf16Case {
  const char* name;
  std::string utf8;
  std::u16string expected;
};

// The lead byte sets the length, and the low six bits of each following byte are appended
// unchecked. The stray 0x80 acts as a four-byte lead with no bits of its own, so A, B, C give 1,
// 2, 3: 0x1000 + 0x80 + 3 = 0x1083. Cut input keeps the bits so far: E2 82 gives 2 * 64 + 2 =
// 0x82. A value beyond one unit, such as 0x1F600, becomes a question mark.
TEST(LayoutText, Utf8BecomesUtf16WithoutValidation) {
  const Utf16Case cases[] = {
      {"ASCII", "Hi", u"Hi"},
      {"two bytes", "\xC3\xA9", u"\u00E9"},
      {"three bytes", "\xE2\x82\xAC", u"\u20AC"},
      {"four bytes become ?", "\xF0\x9F\x98\x80!", u"?!"},
      {"a stray continuation byte leads three more", "\x80" "ABC", u"\u1083"},
      {"cut short: what there is", "\xE2\x82", u"\u0082"},
      {"continuations are not checked", "\xC3" "A", u"\u00C1"},
  };
  for (const Utf16Case& c : cases) EXPECT_EQ(GameLayout::Utf16(c.utf8), c.expected) << c.name;
}

TEST_F(LayoutFont, MeasuringAndSplittingLines) {
  const Font font = ParsedRfnt();
  // AB is (6 + 8) * 2 = 28 and CCC is 21 * 2 = 42.
  EXPECT_EQ(GameLayout::MeasureText(&font, u"AB\nCCC", 24), 42.0f) << "the widest line, scale 24 / 12";
  // Vertical scale divides by the font's height, not its width: 24 / 16 = 1.5, times the line feed
  // of 20.
  EXPECT_EQ(GameLayout::LineHeight(&font, 24), 30.0f);
  // The last two arguments are the horizontal scale and the extra space between characters. That
  // space goes between glyphs and not after the last one, so AB has it once. An empty line is
  // kept, with width 0.
  const std::vector<GameLayout::TextLine> lines = GameLayout::SplitLines(font, u"AB\n\nC", 2, 1);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0].width, 12.0f + 1 + 16);
  EXPECT_EQ(lines[1].width, 0.0f);
  EXPECT_EQ(lines[2].text, u"C");
  Font notReady = ParsedRfnt();
  notReady.ready = false;
  EXPECT_EQ(GameLayout::MeasureText(&notReady, u"AB", 24), 0.0f);
  EXPECT_EQ(GameLayout::MeasureText(nullptr, u"AB", 24), 0.0f);
  EXPECT_EQ(GameLayout::LineHeight(nullptr, 24), 0.0f);
}

// A text, the width available at size 12, and the lines expected from it.
struct WrapCase {
  const char* name;
  std::u16string text;
  float width;
  std::vector<std::u16string> expected;
};

// AB C measures 14 + 4 + 7 = 25, so it breaks at 20 but fits at exactly 25: the limit is
// inclusive. The space at a break is dropped. A word wider than the limit stays whole and gets no
// empty line before it.
TEST_F(LayoutFont, WrappingKeepsWholeWords) {
  const Font font = ParsedRfnt();  // at size 12: A 6, B 8, C 7, space 4
  const WrapCase cases[] = {
      {"two words where one fits", u"AB C", 20, {u"AB", u"C"}},
      {"both fit", u"AB C", 25, {u"AB C"}},
      {"empty text: no lines", u"", 20, {}},
      {"a trailing space stays", u"AB ", 20, {u"AB "}},
      {"a long word is not broken", u"ABCABC", 5, {u"ABCABC"}},
      {"two spaces make an empty word", u"A  B", 100, {u"A  B"}},
  };
  for (const WrapCase& c : cases) EXPECT_EQ(GameLayout::WrapText(&font, c.text, 12, c.width), c.expected) << c.name;
}

// Text drawn into a real ImGui frame's draw list.
class LayoutTextDrawing : public layout_test::LayoutTest {
 protected:
  // The context must exist before the frame, and the frame before its draw list is fetched. The
  // starting vertex count is recorded so that Drawn returns only what the test itself added.
  void SetUp() override {
    LayoutTest::SetUp();
    test_support::CreateHeadlessImGuiContext();
    ImGui::NewFrame();
    list_ = ImGui::GetForegroundDrawList();
    firstVertex_ = list_->VtxBuffer.Size;
  }
  // The reverse of SetUp: the frame is closed before its context is destroyed. The draw list
  // belongs to the context, so list_ must not be used after this.
  void TearDown() override {
    ImGui::EndFrame();
    ImGui::DestroyContext();
    LayoutTest::TearDown();
  }
  // Vertices drawn since SetUp.
  std::vector<ImDrawVert> Drawn() const {
    return std::vector<ImDrawVert>(list_->VtxBuffer.begin() + firstVertex_, list_->VtxBuffer.end());
  }

  ImDrawList* list_ = nullptr;
  // Kept as an index, since the vertex buffer may move when it grows.
  int firstVertex_ = 0;
};

TEST_F(LayoutTextDrawing, DrawTextAAlignsToThePointAndColoursTopAndBottom) {
  const Font font = ParsedRfnt();
  // The view holds a screen origin and a scale for each axis. Layout y points up and screen y
  // down, so x becomes 640 + 2x and y becomes 360 - 2y.
  const GameLayout::View view{640, 360, 2, 2};
  // The colours are packed with red in the high byte and alpha in the low one, top colour first.
  // The 0.5 multiplies both alphas, and the final pair of ones centres the block on (100, 50) in
  // both directions.
  GameLayout::DrawTextA(list_, view, &font, u"AB", 100, 50, 24, 0xFF000080, 0x00FF00FF, 0.5f, 1, 1);
  const std::vector<ImDrawVert> drawn = Drawn();
  ASSERT_EQ(drawn.size(), 8u);
  // Width 28 and glyph height 10.5: the block's top-left is (86, 55.25).
  EXPECT_EQ(drawn[0].pos.x, 640 + 86 * 2.0f);
  EXPECT_EQ(drawn[0].pos.y, 360 - 55.25f * 2);
  // Vertices run clockwise from the top left, so vertex 2 is A's bottom right: 86 plus its width
  // of 5 x 2.
  EXPECT_EQ(drawn[2].pos.x, 640 + 96 * 2.0f);
  EXPECT_EQ(drawn[2].pos.y, 360 - 44.75f * 2);
  EXPECT_EQ(drawn[4].pos.x, 640 + 100 * 2.0f) << "B starts at the pen plus its left of 1 x 2";
  EXPECT_EQ(drawn[1].uv.x, 5 / 16.0f);
  // ImGui's packed colour has red in the low byte, the reverse of the argument's order.
  EXPECT_EQ(drawn[0].col, 0x400000FFu) << "red, alpha 0x80 x 0.5";
  EXPECT_EQ(drawn[3].col, 0x8000FF00u) << "green, alpha 0.5";
  EXPECT_EQ(list_->CmdBuffer.back().TextureId, nullptr) << "the texture is popped after each glyph";
  bool sheetUsed = false;
  for (const ImDrawCmd& command : list_->CmdBuffer) sheetUsed |= command.TextureId == reinterpret_cast<ImTextureID>(1000);
  EXPECT_TRUE(sheetUsed);
  // The last six indices form B's quad: two triangles that share the diagonal from vertex 0 to
  // vertex 2.
  const ImDrawIdx* indices = list_->IdxBuffer.Data + list_->IdxBuffer.Size - 6;
  const ImDrawIdx base = indices[0];
  EXPECT_EQ(std::vector<int>(indices, indices + 6),
            std::vector<int>({base, base + 1, base + 2, base, base + 2, base + 3}));
}

TEST_F(LayoutTextDrawing, TextPositionAndAlignmentPlaceBlockAndLines) {
  const Font font = ParsedRfnt();
  GameLayout::Mtx matrix;
  matrix.tx = 10;
  // Centre-middle block (position 4), lines right-aligned (alignment 3).
  GameLayout::DrawTextLines(list_, GameLayout::View{0, 0, 1, 1}, matrix, &font, u"AB\nC", 0, 0, 100, 60, 4, 3, 24, 24,
                            1, 2, GameLayout::Rgba{1, 1, 1, 1}, GameLayout::Rgba{1, 1, 1, 1});
  const std::vector<ImDrawVert> drawn = Drawn();
  // Three glyphs of four vertices each; the line break draws nothing, so C's quad starts at vertex
  // 8.
  ASSERT_EQ(drawn.size(), 12u);
  // Widest line 29 centred in 100: 35.5; block height 10.5 + 32 centred in 60.
  EXPECT_EQ(drawn[0].pos.x, 10 + 35.5f);
  // Positive because the block's top lies below the box's top edge: (60 - 42.5) / 2 = 8.75, at
  // layout y -8.75, which the view flips.
  EXPECT_EQ(drawn[0].pos.y, 8.75f);
  // "C" (14 wide) ends where "AB" ends, one line advance (20 x 1.5 + 2) lower.
  EXPECT_EQ(drawn[8].pos.x, 10 + 35.5f + 29 - 14);
  EXPECT_EQ(drawn[8].pos.y, 8.75f + 32);
  EXPECT_EQ(drawn[8].uv.y, 0.5f);
}

TEST_F(LayoutTextDrawing, FontsThatCannotDrawDrawNothing) {
  Font notReady = ParsedRfnt();
  notReady.ready = false;
  // Height is the divisor of the vertical scale, so a font with height 0 must be rejected before
  // any quad is computed.
  Font noHeight = ParsedRfnt();
  noHeight.height = 0;
  Font noSheet = ParsedRfnt();
  noSheet.sheets.clear();
  // Shows that ready alone is not enough: a glyph whose sheet index has no texture behind it must
  // be skipped.
  noSheet.ready = true;
  const Font* const fonts[] = {&notReady, &noHeight, &noSheet, nullptr};
  for (const Font* font : fonts) {
    GameLayout::DrawTextA(list_, GameLayout::View{}, font, u"ABC", 0, 0, 24, 0xFFFFFFFF, 0xFFFFFFFF, 1, 0, 0);
  }
  GameLayout::DrawTextA(nullptr, GameLayout::View{}, &notReady, u"ABC", 0, 0, 24, 0xFFFFFFFF, 0xFFFFFFFF, 1, 0, 0);
  EXPECT_TRUE(Drawn().empty());
}

struct ColourCase {
  const char* name;
  GameLayout::Rgba colour;
  uint32_t expected;
};

// Channels are rounded, so 0.5 * 255 = 127.5 becomes 0x80. NaN needs its own case because it fails
// every ordered comparison and can slip through a plain clamp.
TEST(LayoutText, ColoursBecomeBytesWithRedLow) {
  const ColourCase cases[] = {
      {"channels in place", {1, 0.5f, 0, 1}, 0xFF0080FF},
      {"negative and above 1 are clamped", {-1, 2, 0, 0}, 0x0000FF00},
      {"not a number is 0", {std::numeric_limits<float>::quiet_NaN(), 0, 0, 1}, 0xFF000000},
  };
  for (const ColourCase& c : cases) EXPECT_EQ(GameLayout::ImGuiColour(c.colour), c.expected) << c.name;
}

}  // namespace
