// A served title's bitmap fonts ("RFNT" fonts, and "FONT" fonts in ".bfn"
// files) read from the game folder and kept in a process-wide cache, text
// measuring and wrapping with them, and text drawn as textured quads into an
// ImGui draw list.
//
// Font files are outside input: offsets and counts are checked against the
// bytes and chains of tables that loop are followed once; a damaged font
// keeps what could be read and is not ready unless it can draw.
// Fonts do not change after loading and may be read from any thread;
// drawing belongs to the thread that builds the ImGui frame.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

struct ImDrawList;

namespace GameLayout {

struct Font {
  struct Glyph {
    int8_t left = 0;          // glyph image offset from the pen, font pixels
    uint8_t glyphWidth = 0;   // drawn width
    int8_t advance = 0;       // pen advance
    uint16_t sheet = 0;
    float s0 = 0, t0 = 0, s1 = 0, t1 = 0;
  };

  bool ready = false;
  int8_t lineFeed = 0;
  uint8_t height = 0;
  uint8_t width = 0;
  uint8_t ascent = 0;
  uint8_t cellWidth = 0;
  uint8_t cellHeight = 0;
  uint16_t alternateGlyph = 0;
  std::vector<uint64_t> sheets;  // renderer texture handles
  std::vector<Glyph> glyphs;
  std::unordered_map<uint16_t, uint16_t> codeMap;  // UTF-16 code unit -> glyph index

  // The glyph of a code unit (or the alternate glyph when the map lacks it);
  // null when that index has no glyph.
  const Glyph* Find(uint16_t code) const;
};

// Where layout space lies on the screen: the screen position (pixels) of
// the layout origin and pixels per layout unit. Layout y points up.
struct View {
  float x = 0;
  float y = 0;
  float scale = 1;
  float scaleY = 1;  // kept equal to scale; drawing reads `scale`
};

// 2 x 3 affine matrix: (x, y) -> (a x + b y + tx, c x + d y + ty).
struct Mtx {
  float a = 1, b = 0, c = 0, d = 1, tx = 0, ty = 0;
};

struct Rgba {
  float r = 0, g = 0, b = 0, a = 0;
};

struct TextLine {
  std::u16string text;
  float width = 0;
};

// The font of that name, loaded on first request (".bfn" names from
// "files/font/", others from "files/US/EngUS/Font/"). Never null; fonts
// that failed are cached too and are not ready.
std::shared_ptr<Font> LoadFont(const std::string& name);
bool FontReady(const Font* font);

// The parsers behind LoadFont; they fill a fresh font and set `ready`.
void ParseRfntFont(std::span<const uint8_t> file, Font& font);
void ParseBfnFont(std::span<const uint8_t> file, Font& font);

// UTF-8 to UTF-16 code units, without validation; code points from
// 0x10000 become "?".
std::u16string Utf16(const std::string& text);

// Width of the widest line at a font size, in layout units.
float MeasureText(const Font* font, const std::u16string& text, float size);
// Distance between baselines at a font size; 0 when the font has no height.
float LineHeight(const Font* font, float size);
// Lines of whole words separated by single spaces that fit `maximumWidth`
// (a word wider than that stays on a line of its own).
std::vector<std::u16string> WrapText(const Font* font, const std::u16string& text, float size, float maximumWidth);

// Lines split at line feeds, with units the font cannot show dropped.
std::vector<TextLine> SplitLines(const Font& font, const std::u16string& text, float scale, float spacing);

// Draws text in a box whose top-left corner is (x, y) in the matrix's space.
// textPosition places the block (coded like a pane origin: mod 3 left,
// centre, right; div 3 top, middle, bottom); textAlignment aligns each line
// (0 follows textPosition, 1 left, 2 centre, 3 right).
void DrawTextLines(ImDrawList* list, const View& view, const Mtx& matrix, const Font* font, const std::u16string& text,
                   float x, float y, float boxWidth, float boxHeight, int textPosition, int textAlignment,
                   float sizeX, float sizeY, float characterSpacing, float lineSpacing, const Rgba& topColour,
                   const Rgba& bottomColour);

// Draws text at (x, y) in layout space with colours 0xRRGGBBAA, aligned
// horizontally (0 left, 1 centre, else right) and vertically (0 top,
// 1 middle, else bottom) to that point.
void DrawTextA(ImDrawList* list, const View& view, const Font* font, const std::u16string& text, float x, float y,
               float size, uint32_t topColour, uint32_t bottomColour, float alpha, int horizontalAlignment,
               int verticalAlignment);

// Packs a colour as ImGui does (red in the low byte).
uint32_t ImGuiColour(const Rgba& colour);

}  // namespace GameLayout
