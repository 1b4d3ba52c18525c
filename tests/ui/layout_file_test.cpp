// Layout files: the pane tree, materials, fonts and pane geometry built from
// a layout archive, and what damaged files leave.
#include <gtest/gtest.h>

#include <cmath>

#include "runtime/ui/layout_file.h"
#include "tests/ui/layout_test_support.h"

namespace {

using namespace layout_fixtures;
using GameLayout::Layout;

// Fonts by name without reading the game folder.
struct FontRequests {
  // Names are added in call order and never cleared here, so two loads through one recorder leave
  // the requests of both.
  std::vector<std::string> names;
  Layout::FontLoader Loader() {
    // The lambda keeps a pointer to this recorder, which must stay alive and in place while the
    // loader is in use. The font it returns is default-built, so FontReady reports it as not
    // ready.
    return [this](const std::string& name) {
      names.push_back(name);
      return std::make_shared<GameLayout::Font>();
    };
  }
};

// GoogleTest builds a new fixture object for each test, so fonts_ starts without names every time.
class LayoutFileLoad : public layout_test::LayoutTest {
 protected:
  // Loads straight from bytes. The path serves as the archive's name in messages, as the refusal
  // cases expect, and no file is written for it. An empty name asks for no particular layout file.
  bool LoadBytes(Layout& layout, const Bytes& archive, const std::string& name = "") {
    return layout.LoadFromArchive("arc/menu.arc", archive, name, fonts_.Loader());
  }
  FontRequests fonts_;
};

// The expected values are those of MenuLayout() in layout_fixtures.h, so a change there has to be
// matched here.
TEST_F(LayoutFileLoad, TheMenuLayoutBuildsItsPaneTree) {
  Layout layout;
  ASSERT_TRUE(LoadBytes(layout, MenuArchive()));
  EXPECT_TRUE(layout.loaded);
  // Panes are listed in file order, parents before their children: Inner follows Window although
  // it is one level lower, and Loose comes last because it stands after both end markers.
  EXPECT_EQ(layout.PaneNames(), (std::vector<std::string>{"RootPane", "Picture", "Text", "Window", "Inner", "Loose"}));
  const Layout::Pane& root = *layout.panes[0];
  ASSERT_EQ(root.children.size(), 3u);
  EXPECT_EQ(root.children[0]->name, "Picture");
  EXPECT_EQ(root.children[2]->name, "Window");
  ASSERT_EQ(root.children[2]->children.size(), 1u);
  EXPECT_EQ(root.children[2]->children[0]->name, "Inner");
  EXPECT_TRUE(layout.panes[5]->children.empty());
  EXPECT_EQ(layout.paneIndex.at("Inner")->kind, Layout::kBounding);

  const Layout::Pane& picture = *layout.paneIndex.at("Picture");
  EXPECT_EQ(picture.kind, Layout::kPicture);
  EXPECT_EQ(picture.flags, 3);
  EXPECT_EQ(picture.origin, 0);
  EXPECT_EQ(picture.alpha, 200);
  EXPECT_EQ(picture.rotate, 30.0f);
  EXPECT_EQ(picture.scaleY, 0.5f);
  EXPECT_EQ(picture.vertexColours, (std::array<uint32_t, 4>{0xFF0000FF, 0x00FF00FF, 0x0000FFFF, 0xFFFFFF80}));
  EXPECT_EQ(picture.material, 0);
  // The fixture stores the pairs (0, 0), (3, 0), (0, 2), (3, 2), so corner 1 has x 3 and corner 2
  // has y 2. Reading y before x would fail both checks.
  EXPECT_EQ(picture.texCoords[1][0], 3.0f);
  EXPECT_EQ(picture.texCoords[2][1], 2.0f);

  const Layout::Pane& text = *layout.paneIndex.at("Text");
  EXPECT_EQ(text.kind, Layout::kText);
  EXPECT_EQ(text.text, u"Hi!");
  EXPECT_EQ(text.material, 1);
  EXPECT_EQ(text.font, 0);
  EXPECT_EQ(text.textPosition, 5);
  EXPECT_EQ(text.textAlignment, 3);
  EXPECT_EQ(text.topColour, 0x11223344u);
  EXPECT_EQ(text.bottomColour, 0x55667788u);
  EXPECT_EQ(text.fontSizeX, 20.0f);
  EXPECT_EQ(text.fontSizeY, 24.0f);
  EXPECT_EQ(text.characterSpacing, 1.0f);
  EXPECT_EQ(text.lineSpacing, 2.0f);
  EXPECT_EQ(text.texCoords[3][0], 1.0f) << "defaults stay";

  const Layout::Pane& window = *layout.paneIndex.at("Window");
  EXPECT_EQ(window.kind, Layout::kWindow);
  EXPECT_EQ(window.insetLeft, 1.0f);
  EXPECT_EQ(window.insetBottom, 4.0f);
  EXPECT_EQ(window.vertexColours[3], 4u);
  EXPECT_EQ(window.material, 1);
  ASSERT_EQ(window.frames.size(), 2u);
  // The frames are stored as (0, 1) and (2, 4). Checking the second shows that the offset table is
  // followed past its first entry.
  EXPECT_EQ(window.frames[1].material, 2);
  EXPECT_EQ(window.frames[1].flip, 4);
}

// Uses the three fixture materials: 0 has every optional part, 1 has no texture, and 2 shares the
// texture of 0 but changes its colours.
TEST_F(LayoutFileLoad, MaterialsTakeTheFirstMapTransformAndTheirColours) {
  Layout layout;
  ASSERT_TRUE(LoadBytes(layout, MenuArchive()));
  ASSERT_EQ(layout.materials.size(), 3u);
  const Layout::Material& textured = *layout.materials[0];
  EXPECT_EQ(textured.name, "TexturedMaterial_x") << "twenty characters, no zero";
  EXPECT_EQ(textured.wrapS, 1);
  EXPECT_EQ(textured.wrapT, 2);
  EXPECT_EQ(textured.textureTranslateX, 0.25f);
  EXPECT_EQ(textured.textureTranslateY, -0.5f);
  EXPECT_EQ(textured.textureScaleX, 2.0f);
  EXPECT_EQ(textured.textureScaleY, 3.0f);
  // The channel control byte is 0 in this material and 1 in the plain one, which is why the flag
  // is expected on here and off there.
  EXPECT_TRUE(textured.colourFromMaterial);
  EXPECT_TRUE(textured.hasMaterialColour) << "read after the generators and the channel control";
  // 0x80FF4000 is split from the top byte down into 128, 255, 64 and 0, each divided by 255.
  EXPECT_EQ(textured.materialColour, (std::array<float, 4>{128 / 255.0f, 1.0f, 64 / 255.0f, 0.0f}));
  EXPECT_TRUE(textured.hasTexture);
  EXPECT_EQ(textured.textureWidth, 2u);
  EXPECT_EQ(textured.textureHeight, 2u);

  const Layout::Material& plain = *layout.materials[1];
  // Stored as -255, 0, 255, 0 and divided by 255. The components are signed: read as unsigned or
  // clamped at zero, the first would not come out as -1.
  EXPECT_EQ(plain.black, (std::array<float, 4>{-1.0f, 0.0f, 1.0f, 0.0f}));
  EXPECT_EQ(plain.white, (std::array<float, 4>{1, 1, 1, 1}));
  EXPECT_FALSE(plain.colourFromMaterial);
  EXPECT_FALSE(plain.hasMaterialColour);
  EXPECT_FALSE(plain.hasTexture);

  // One image, decoded once, uploaded for each material that names it: as
  // stored for the first, recoloured for the third.
  ASSERT_EQ(layout_test::Uploads().size(), 2u);
  // Ids follow the upload order. Material 1 has no texture, so the second upload belongs to
  // material 2.
  EXPECT_EQ(textured.texture, 1000u);
  EXPECT_EQ(layout.materials[2]->texture, 1001u);
  // Each I8 texel fills all four bytes of a pixel, alpha included, and the stored 8 x 4 block is
  // cut down to the 2 x 2 image.
  EXPECT_EQ(layout_test::Uploads()[0].pixels,
            (std::vector<uint8_t>{10, 10, 10, 10, 20, 20, 20, 20, 30, 30, 30, 30, 40, 40, 40, 40}));
  // Red moves from black 128 towards white 255 by 10 / 255: 128 + 127 x 10 / 255 = 132.98, stored
  // as 133. Green has black 0 and white 255, so it stays 10.
  EXPECT_EQ(layout_test::Uploads()[1].pixels[0], 133) << "black red 128/255 lifts red 10";
  EXPECT_EQ(layout_test::Uploads()[1].pixels[1], 10);
}

// Text panes refer to fonts by index, so a font that is not ready still has to take its slot;
// dropping it would shift the ones after it.
TEST_F(LayoutFileLoad, FontsAreLoadedInListOrderAndKeptWhenTheyFail) {
  Layout layout;
  ASSERT_TRUE(LoadBytes(layout, MenuArchive()));
  EXPECT_EQ(fonts_.names, std::vector<std::string>{"menu_font.brfnt"});
  ASSERT_EQ(layout.fonts.size(), 1u);
  EXPECT_FALSE(GameLayout::FontReady(layout.fonts[0].get()));
}

// With no loader passed in, the font is looked up in the game folder. Only the archive was written
// there, so the font fails while the load itself still succeeds.
TEST_F(LayoutFileLoad, LoadReadsTheArchiveAndTheFontsFromTheGameFolder) {
  WriteGameFile("arc/menu.arc", MenuArchive());
  Layout layout;
  testing::internal::CaptureStderr();
  // The path has a leading slash that the written file's path lacks; both must lead to the same
  // file.
  EXPECT_TRUE(layout.Load("/arc/menu.arc", "menu"));
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "[runtime] netplay ui: /US/EngUS/Font/menu_font.brfnt is not in the game folder\n"
            "[runtime] netplay ui: could not load the game font menu_font.brfnt\n");
  EXPECT_EQ(layout.panes.size(), 6u);
  ASSERT_EQ(layout.fonts.size(), 1u);
  // This holds for a font that could not be loaded too: asking again returns the same object, not
  // a new one.
  EXPECT_EQ(layout.fonts[0], GameLayout::LoadFont("menu_font.brfnt")) << "the cached font";
}

struct ChoiceCase {
  const char* name;
  std::string layoutName;
  const char* chosenRoot;  // null: none chosen
};

TEST_F(LayoutFileLoad, TheFirstMatchingLayoutFileInPathOrderIsChosen) {
  const auto single = [](const char* rootName) {
    return LayoutFile({PaneSection("pan1", PaneDesc{.name = rootName})});
  };
  // TitleB stands first in the archive, so choosing by archive order would show. The .brlan file
  // holds valid layout bytes and sorts before a/pause.brlyt, so for "use" only its extension rules
  // it out.
  const Bytes archive = BuildArchive({{"b/title.brlyt", single("TitleB")},
                                      {"a/menu/x.brlyt", single("MenuDir")},
                                      {"a/pause.brlyt", single("Pause")},
                                      {".brlyt", single("Short")},
                                      {"a/pause.brlan", single("Animation")}});
  // The path order is .brlyt, a/menu/x.brlyt, a/pause.brlyt, b/title.brlyt, because '.' sorts
  // before letters. The first is passed over for its length, which leaves MenuDir as the answer
  // whenever its path matches.
  const ChoiceCase cases[] = {
      {"empty name takes the first in path order", "", "MenuDir"},
      {"a name inside a directory name counts", "menu", "MenuDir"},
      {"a name anywhere in the path", "use", "Pause"},
      {"part of the extension counts too", "brl", "MenuDir"},
      {"a path of six characters is too short", ".brlyt", "MenuDir"},
      {"no match", "options", nullptr},
  };
  for (const ChoiceCase& c : cases) {
    Layout layout;
    testing::internal::CaptureStderr();
    // A null chosenRoot also means that the load returns false, and it does so without a message.
    EXPECT_EQ(LoadBytes(layout, archive, c.layoutName), c.chosenRoot != nullptr) << c.name;
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << c.name;
    if (c.chosenRoot) {
      EXPECT_EQ(layout.PaneNames(), std::vector<std::string>{c.chosenRoot}) << c.name;
    }
  }
}

TEST_F(LayoutFileLoad, ALayoutFileRunningPastTheArchiveIsPassedOver) {
  Bytes archive = BuildArchive({{"a.brlyt", LayoutFile({PaneSection("pan1", PaneDesc{.name = "First"})})},
                                {"b.brlyt", LayoutFile({PaneSection("pan1", PaneDesc{.name = "Second"})})}});
  // Nodes are 12 bytes and the root is at 0x20, so the first file's node follows 12 bytes later;
  // its size is the third word, 8 bytes in.
  Set32(archive, 0x20 + 12 + 8, 0x7FFFFFFF);  // a.brlyt's size
  Layout layout;
  ASSERT_TRUE(LoadBytes(layout, archive));
  EXPECT_EQ(layout.PaneNames(), std::vector<std::string>{"Second"});
}

struct RefusedCase {
  const char* name;
  Bytes archive;
  // The exact text expected on stderr; empty means the refusal prints nothing.
  const char* message;
};

TEST_F(LayoutFileLoad, FilesThatCannotBeLayoutsAreRefused) {
  const Bytes pane = PaneSection("pan1", PaneDesc{.name = "P"});
  Bytes mistagged = LayoutFile({pane});
  mistagged[0] = 'X';
  Bytes noSections = LayoutFile({pane});
  // Offset 14 is the last field of the 16-byte header. The pane's bytes are still in the file, so
  // this passes only if the count is obeyed.
  Set16(noSections, 14, 0);
  Bytes cut = LayoutFile({pane});
  // One byte less than the fixed header.
  cut.resize(15);
  Bytes headerPastEnd = LayoutFile({pane});
  // Offset 12 holds the header size, which is where the first section starts. Set to the file
  // size, it leaves no section to read.
  Set16(headerPastEnd, 12, static_cast<uint32_t>(headerPastEnd.size()));
  const RefusedCase cases[] = {
      {"not a U8 archive", LayoutFile({pane}), ""},
      {"no layout file", BuildArchive({{"a.brlan", LayoutFile({pane})}}), ""},
      {"a layout file of 15 bytes", BuildArchive({{"a.brlyt", cut}}), ""},
      {"a layout file without its tag", BuildArchive({{"a.brlyt", mistagged}}), ""},
      {"a section count of 0", BuildArchive({{"a.brlyt", noSections}}),
       "[runtime] netplay ui: no panes in arc/menu.arc\n"},
      {"sections beyond the file", BuildArchive({{"a.brlyt", headerPastEnd}}),
       "[runtime] netplay ui: no panes in arc/menu.arc\n"},
      {"no pane sections", BuildArchive({{"a.brlyt", LayoutFile({NameList("txl1", {"x"})})}}),
       "[runtime] netplay ui: no panes in arc/menu.arc\n"},
  };
  // Files refused before their sections are walked print nothing; those that are walked and give
  // no pane print one line. Either way loaded stays false.
  for (const RefusedCase& c : cases) {
    Layout layout;
    testing::internal::CaptureStderr();
    EXPECT_FALSE(LoadBytes(layout, c.archive)) << c.name;
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.message) << c.name;
    EXPECT_FALSE(layout.loaded) << c.name;
  }
}

// The message repeats the argument with both slashes, not the path after any clean-up.
TEST_F(LayoutFileLoad, AMissingArchiveIsNamedAsGiven) {
  Layout layout;
  testing::internal::CaptureStderr();
  EXPECT_FALSE(layout.Load("//arc/none.arc", ""));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "[runtime] netplay ui: //arc/none.arc is not in the game folder\n");
}

TEST_F(LayoutFileLoad, UnbalancedParentMarkersAreIgnored) {
  // The first two markers come before any pane, so there is nothing to close or open. Later a
  // single open level is followed by three end markers, and the two extra ones must not climb
  // above the top level.
  const Bytes file = LayoutFile({Marker("pae1"), Marker("pas1"), PaneSection("pan1", PaneDesc{.name = "Root"}),
                                 Marker("pas1"), PaneSection("pan1", PaneDesc{.name = "Child"}), Marker("pae1"),
                                 Marker("pae1"), Marker("pae1"), PaneSection("pan1", PaneDesc{.name = "Top"})});
  Layout layout;
  ASSERT_TRUE(LoadBytes(layout, BuildArchive({{"a.brlyt", file}})));
  ASSERT_EQ(layout.panes.size(), 3u);
  ASSERT_EQ(layout.panes[0]->children.size(), 1u);
  EXPECT_EQ(layout.panes[0]->children[0]->name, "Child");
  // Three panes exist and Root has only Child, so an empty Child means that Top landed at the top
  // level.
  EXPECT_TRUE(layout.panes[1]->children.empty());
}

// Sets PaneRect, which gives a pane's own position and its size times its own scale, against
// PaneWorldRect, which also applies the scale and translation of the ancestors.
TEST_F(LayoutFileLoad, GeometryOfNamedPanes) {
  const Bytes file = LayoutFile({
      PaneSection("pan1", PaneDesc{.name = "Root", .x = 100, .y = 10, .scaleX = 2, .scaleY = 2}),
      Marker("pas1"),
      PaneSection("pan1", PaneDesc{.name = "Twin", .origin = 4, .x = 5, .y = -5, .scaleX = 3, .scaleY = 0.5f,
                                   .width = 10, .height = 8}),
      Marker("pas1"),
      PaneSection("pan1", PaneDesc{.name = "Leaf", .x = 1, .y = 2, .rotate = 90, .width = 4, .height = 6}),
      Marker("pae1"),
      PaneSection("pan1", PaneDesc{.name = "Twin", .x = 50, .y = 50, .width = 1, .height = 1}),
      PaneSection("pan1", PaneDesc{.name = "", .x = 7}),
      Marker("pae1"),
      PaneSection("pan1", PaneDesc{.name = "Outside", .x = 9, .y = 9, .width = 1, .height = 1}),
  });
  Layout layout;
  ASSERT_TRUE(LoadBytes(layout, BuildArchive({{"a.brlyt", file}})));
  EXPECT_EQ(layout.PaneNames(), (std::vector<std::string>{"Root", "Twin", "Leaf", "Twin", "", "Outside"}));

  float x = -1, y = -1, w = -1, h = -1;
  ASSERT_TRUE(layout.PaneRect("Twin", x, y, w, h));
  // The size is 10 x 3 = 30 by 8 x 0.5 = 4; Root's scale of 2 plays no part. The second Twin, at
  // (50, 50), cannot be reached by name.
  EXPECT_EQ(std::vector<float>({x, y, w, h}), std::vector<float>({5, -5, 30, 4})) << "the first twin, anchor only";
  ASSERT_TRUE(layout.PaneWorldRect("Leaf", x, y, w, h));
  // Root: (100, 10) scale 2; Twin: (110, 0) scale (6, 1); Leaf: (116, 2).
  EXPECT_EQ(std::vector<float>({x, y, w, h}), std::vector<float>({116, 2, 24, 6})) << "rotation ignored";
  ASSERT_TRUE(layout.PaneWorldRect("Root", x, y, w, h));
  EXPECT_EQ(std::vector<float>({x, y}), std::vector<float>({100, 10}));

  // Reset to a value no pane has, so the comparison below shows that failed lookups leave the
  // outputs alone.
  x = y = w = h = -1;
  EXPECT_FALSE(layout.PaneWorldRect("Outside", x, y, w, h)) << "not below the root";
  EXPECT_FALSE(layout.PaneRect("Nobody", x, y, w, h));
  EXPECT_FALSE(layout.PaneRect("", x, y, w, h)) << "unnamed panes are not indexed";
  EXPECT_EQ(std::vector<float>({x, y, w, h}), std::vector<float>({-1, -1, -1, -1}));
  // With nothing loaded there is no root to start from, and the lookup has to fail instead of
  // reaching for a first pane.
  Layout empty;
  EXPECT_FALSE(empty.PaneWorldRect("Root", x, y, w, h));
}

// A load does not clear what is there: 6 panes become 12 and 3 materials become 6. Existing index
// entries are not replaced, so a repeated name still leads to the older pane.
TEST_F(LayoutFileLoad, LoadingTwiceAppendsASecondCopy) {
  Layout layout;
  ASSERT_TRUE(LoadBytes(layout, MenuArchive()));
  ASSERT_TRUE(LoadBytes(layout, MenuArchive()));
  EXPECT_EQ(layout.panes.size(), 12u);
  EXPECT_EQ(layout.materials.size(), 6u);
  EXPECT_EQ(layout.paneIndex.at("Picture"), layout.panes[1].get()) << "the first copy keeps the name";
}

struct TextCase {
  const char* name;
  TextDesc desc;
  std::u16string expected;
};

TEST_F(LayoutFileLoad, TextIsReadUpToItsZeroItsLengthOrTheSectionEnd) {
  // The length counts bytes and is halved rounding down, so 3 bytes give one unit. The oversized
  // length is 0xFFFE because TextDesc takes 0xFFFF to mean the real length.
  const TextCase cases[] = {
      {"a length of one byte reads nothing", TextDesc{.text = u"Hi", .lengthBytes = 1}, u""},
      {"a length of three bytes reads one unit", TextDesc{.text = u"Hey", .lengthBytes = 3}, u"H"},
      {"a length of four bytes reads two units", TextDesc{.text = u"Hey", .lengthBytes = 4}, u"He"},
      {"the zero ends the text", TextDesc{.text = std::u16string(u"Hi\0yo", 5), .lengthBytes = 200}, u"Hi"},
      {"no zero: the section end", TextDesc{.text = u"Hello", .lengthBytes = 0xFFFE, .terminate = false}, u"Hello"},
  };
  for (const TextCase& c : cases) {
    // The text is the only section and SectionOf adds no padding, so an unterminated string ends
    // exactly where the section and the file do.
    const Bytes file = LayoutFile({PaneSection("txt1", PaneDesc{.name = "T"}, TextContent(c.desc))});
    Layout layout;
    ASSERT_TRUE(LoadBytes(layout, BuildArchive({{"a.brlyt", file}}))) << c.name;
    EXPECT_EQ(layout.panes[0]->text, c.expected) << c.name;
  }
}

// Offsets inside sections that point outside them: the entry is dropped,
// what came before stays, and nothing outside the section is read.
TEST_F(LayoutFileLoad, OffsetsOutsideTheirSectionLeaveTheRestIntact) {
  Bytes materials = MaterialList({MaterialDesc{.name = "A"}, MaterialDesc{.name = "B"}, MaterialDesc{.name = "C"}});
  // The offsets start 12 bytes into the section, 4 bytes each: A's at 12, B's at 16. C's own
  // offset stays good, yet C is lost because the list ends at B.
  Set32(materials, 16, 0xFFFFFFF0);  // B's offset
  Bytes names = NameList("txl1", {"one.tpl", "two.tpl"});
  Set32(names, 12, 0x7FFFFFFF);  // one.tpl's name offset
  Bytes window = PaneSection("wnd1", PaneDesc{.name = "W"},
                             WindowContent({0, 0, 0, 0}, PictureContent({7, 7, 7, 7}, 0), {{0, 1}, {1, 2}, {2, 3}}));
  // The content is 20 bytes from offset 104, so the frame table starts at 124 and its second entry
  // is at 128.
  Set32(window, 104 + 19 + 1 + 4, 0xFFFFFFFF);  // the second frame's offset (content has no coordinates)
  // With tag and size this makes 68 bytes, while the common pane fields alone run to 76.
  Bytes shortPane = SectionOf("pic1", Bytes(60, 0));
  Bytes text = PaneSection("txt1", PaneDesc{.name = "T"}, TextContent(TextDesc{.text = u"abc"}));
  // 88 is 8 bytes of tag and size, 68 of common pane fields and 12 of text fields before the
  // offset.
  Set32(text, 88, 0xFFFFFFFE);  // the string offset
  const Bytes file = LayoutFile({names, materials, PaneSection("pan1", PaneDesc{.name = "Root"}), Marker("pas1"),
                                 shortPane, window, text});
  Layout layout;
  ASSERT_TRUE(LoadBytes(layout, BuildArchive({{"a.brlyt", file}})));
  ASSERT_EQ(layout.materials.size(), 1u) << "the list ends at the first material outside";
  EXPECT_EQ(layout.materials[0]->name, "A");
  EXPECT_EQ(layout.PaneNames(), (std::vector<std::string>{"Root", "W", "T"})) << "the short pane section is skipped";
  const Layout::Pane& w = *layout.paneIndex.at("W");
  EXPECT_EQ(w.vertexColours[0], 7u);
  // The frames end at the bad second offset, so the third is dropped as well although its offset
  // is good. The window pane itself stays.
  ASSERT_EQ(w.frames.size(), 1u);
  EXPECT_EQ(w.frames[0].flip, 1);
  EXPECT_EQ(layout.paneIndex.at("T")->text, u"");
}

// A layout's section walk stops at a section that is too small or runs
// past the file; the panes before it stay.
TEST_F(LayoutFileLoad, TheSectionWalkStopsAtADamagedSection) {
  // 4 is less than the 8 bytes of tag and size, and 0x10000 runs far past this small file.
  for (const uint32_t badSize : {4u, 0x10000u}) {
    Bytes file = LayoutFile({PaneSection("pan1", PaneDesc{.name = "Kept"}), Marker("pas1"),
                             PaneSection("pan1", PaneDesc{.name = "Lost"})});
    // 16 bytes of file header, 76 of the first pane section, then 4 of the marker's tag.
    Set32(file, 16 + 76 + 4, badSize);  // the "pas1" size
    Layout layout;
    // One pane was read before the damage, and that is enough for the load to succeed.
    ASSERT_TRUE(LoadBytes(layout, BuildArchive({{"a.brlyt", file}}))) << badSize;
    EXPECT_EQ(layout.PaneNames(), std::vector<std::string>{"Kept"}) << badSize;
  }
}

}  // namespace
