/*
 * Turns two kinds of bitmap font file into one common Font form, and measures, wraps and draws
 * text with it through Dear ImGui. LoadFont picks a parser by the name's ending and keeps the
 * result in a map shared by name; the parser uploads the glyph sheets and fills the glyph table
 * and code map. Font::Find joins those two tables. SplitLines uses it to drop characters without a
 * glyph and to add up widths, and MeasureText, WrapText and DrawTextLines build on that. `ready`
 * is set last by each parser, and measuring and drawing do nothing until it is true.
 */
#include "runtime/ui/layout_font.h"

#include <imgui.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <unordered_set>

#include "runtime/ui/layout_archive.h"
#include "runtime/ui/layout_texture.h"

namespace GameLayout {

namespace {

// Guards g_fonts only. LoadFont lets go of it while it reads and parses a file, so a slow read
// does not hold up lookups of other fonts.
std::mutex g_fontsMutex;
std::unordered_map<std::string, std::shared_ptr<Font>> g_fonts;

// A chain of tables linked by offsets; a link back to a table already read
// would otherwise loop forever.
class ChainGuard {
 public:
  // insert reports false for an offset already in the set, which ends the caller's loop: a chain
  // 100, 200, 100 is read twice and stops at the third step.
  bool FirstVisit(uint64_t offset) { return visited_.insert(offset).second; }

 private:
  std::unordered_set<uint64_t> visited_;
};

// Map and glyph tables may overlap or repeat ranges, so a small damaged file
// could ask for billions of entries; a font takes at most this many, which
// is many times what the 65,536 code units of a real font need. Glyph tables
// and code maps each have their own.
constexpr uint64_t kTableEntryBudget = uint64_t{1} << 20;

// Charged before the entries are built, so a range too large for the budget costs no work or
// memory.
class WorkBudget {
 public:
  // Whether `entries` more may be built.
  bool Take(uint64_t entries) {
    // A request is granted whole or not at all. Comparing before subtracting keeps the unsigned
    // left_ from wrapping below zero.
    if (entries > left_) return false;
    left_ -= entries;
    return true;
  }

 private:
  uint64_t left_ = kTableEntryBudget;
};

// Only ever grows the table, and glyphs already filled in keep their values. The resize can move
// the table, so callers take their Glyph reference after this call, not before.
void GrowGlyphs(Font& font, uint64_t index) {
  if (font.glyphs.size() <= index) font.glyphs.resize(index + 1);
}

// Decodes `count` sheets of `sheetSize` bytes from `imageOffset` while they
// lie inside the file, stopping at the first that does not decode.
void AddSheets(std::span<const uint8_t> file, Font& font, uint64_t imageOffset, uint64_t sheetSize, uint64_t count,
               uint32_t format, uint32_t width, uint32_t height) {
  for (uint64_t i = 0; i < count; ++i) {
    const uint64_t at = imageOffset + i * sheetSize;
    if (!RangeInside(at, sheetSize, file.size())) break;
    std::vector<uint8_t> pixels;
    // Stops instead of skipping because glyphs name their sheet by position. If sheet 1 were
    // skipped, sheet 2 would take its place and glyphs of sheet 1 would show the wrong picture.
    if (!DecodeTexture(file.subspan(at, sheetSize), format, width, height, pixels)) break;
    font.sheets.push_back(UploadTexture(width, height, pixels.data()));
  }
}

// Turns a pixel position into a texture coordinate, so pixel 64 of a 256 wide sheet gives 0.25. A
// damaged sheet size of zero gives 0 instead of a division by zero.
float Ratio(uint64_t numerator, uint32_t denominator) {
  return denominator == 0 ? 0.0f : static_cast<float>(numerator) / static_cast<float>(denominator);
}

// Follows the linked code map tables and adds each to font.codeMap; where two tables map the same
// code, the later one wins. Method 0 maps a run of codes to consecutive glyphs, method 1 stores
// one glyph per code, and method 2 stores code and glyph pairs. Tables with another method add
// nothing.
void ReadRfntCodeMaps(std::span<const uint8_t> file, Font& font, uint32_t first) {
  const uint8_t* bytes = file.data();
  WorkBudget budget;
  ChainGuard guard;
  // The 12 bytes checked here also cover the link at offset 8 that the loop step reads. A
  // `continue` below therefore still moves on to the next table, while a `break` at this level
  // gives up the rest of the chain.
  for (uint64_t at = first; at != 0 && RangeInside(at, 12, file.size()) && guard.FirstVisit(at);
       at = ReadBe32(bytes + at + 8)) {
    const uint32_t firstCode = ReadBe16(bytes + at);
    const uint32_t lastCode = ReadBe16(bytes + at + 2);
    const uint16_t method = ReadBe16(bytes + at + 4);
    const uint64_t data = at + 12;
    const uint64_t entries = lastCode >= firstCode ? lastCode - firstCode + 1 : 0;
    // Method 2 ignores the code range and is charged by its pair count further down.
    if (method != 2 && !budget.Take(entries)) break;
    if (method == 0) {
      if (!RangeInside(data, 2, file.size())) continue;
      const uint16_t firstGlyph = ReadBe16(bytes + data);
      // The counter is 32 bits wide so that a range ending at 0xFFFF terminates; a 16-bit counter
      // would wrap to 0 and never pass lastCode.
      for (uint32_t code = firstCode; code <= lastCode; ++code) {
        // With firstCode 0x20 and firstGlyph 5, code 0x41 lies 33 places into the run and maps to
        // glyph 38.
        font.codeMap[static_cast<uint16_t>(code)] = static_cast<uint16_t>(firstGlyph + (code - firstCode));
      }
    } else if (method == 1) {
      for (uint32_t code = firstCode; code <= lastCode; ++code) {
        const uint64_t entry = data + 2 * uint64_t{code - firstCode};
        if (!RangeInside(entry, 2, file.size())) break;
        const uint16_t glyph = ReadBe16(bytes + entry);
        // 0xFFFF marks a code without a glyph. It gets no entry from this table, so that Find can
        // fall back to the alternate glyph.
        if (glyph != 0xFFFF) font.codeMap[static_cast<uint16_t>(code)] = glyph;
      }
    } else if (method == 2) {
      if (!RangeInside(data, 2, file.size())) continue;
      const uint16_t pairs = ReadBe16(bytes + data);
      if (!budget.Take(pairs)) break;
      for (uint64_t i = 0; i < pairs && RangeInside(data + 2 + 4 * i, 4, file.size()); ++i) {
        font.codeMap[ReadBe16(bytes + data + 2 + 4 * i)] = ReadBe16(bytes + data + 4 + 4 * i);
      }
    }
  }
}

}  // namespace

// An unmapped code falls back to alternateGlyph. An index past the glyph table, whether mapped or
// alternate, gives nullptr, so callers must check. The pointer refers into `glyphs` and holds only
// until that table is resized or the font goes away.
const Font::Glyph* Font::Find(uint16_t code) const {
  const auto mapped = codeMap.find(code);
  const uint16_t index = mapped == codeMap.end() ? alternateGlyph : mapped->second;
  return index < glyphs.size() ? &glyphs[index] : nullptr;
}

// The offsets in the FINF block count from the start of the file and are checked where they are
// used. Width tables are read before the texture rectangles are worked out, because they decide
// how many glyphs exist and how wide each one is. An early return leaves `ready` untouched.
void ParseRfntFont(std::span<const uint8_t> file, Font& font) {
  const uint8_t* bytes = file.data();
  if (file.size() < 49 || std::memcmp(bytes, "RFNT", 4) != 0) return;
  const uint64_t info = ReadBe16(bytes + 12);
  // 31 bytes reach to info + 30, the furthest byte of this block read below.
  if (!RangeInside(info, 31, file.size()) || std::memcmp(bytes + info, "FINF", 4) != 0) return;
  font.lineFeed = static_cast<int8_t>(bytes[info + 9]);
  font.alternateGlyph = ReadBe16(bytes + info + 10);
  const uint32_t sheetData = ReadBe32(bytes + info + 16);
  const uint32_t widths = ReadBe32(bytes + info + 20);
  const uint32_t codeMaps = ReadBe32(bytes + info + 24);
  font.height = bytes[info + 28];
  font.width = bytes[info + 29];
  font.ascent = bytes[info + 30];
  WorkBudget budget;

  if (RangeInside(sheetData, 24, file.size())) {
    const uint8_t* sheet = bytes + sheetData;
    font.cellWidth = sheet[0];
    font.cellHeight = sheet[1];
    const uint32_t sheetSize = ReadBe32(sheet + 4);
    const uint16_t sheetCount = ReadBe16(sheet + 8);
    const uint16_t format = ReadBe16(sheet + 10);
    const uint32_t across = ReadBe16(sheet + 12);
    const uint32_t down = ReadBe16(sheet + 14);
    const uint16_t sheetWidth = ReadBe16(sheet + 16);
    const uint16_t sheetHeight = ReadBe16(sheet + 18);
    AddSheets(file, font, ReadBe32(sheet + 20), sheetSize, sheetCount, format, sheetWidth, sheetHeight);

    ChainGuard guard;
    for (uint64_t at = widths; at != 0 && RangeInside(at, 8, file.size()) && guard.FirstVisit(at);
         at = ReadBe32(bytes + at + 4)) {
      const uint32_t first = ReadBe16(bytes + at);
      const uint32_t last = ReadBe16(bytes + at + 2);
      if (last >= first && !budget.Take(last - first + 1)) break;
      for (uint32_t index = first; index <= last; ++index) {
        const uint64_t entry = at + 8 + 3 * uint64_t{index - first};
        if (!RangeInside(entry, 3, file.size())) break;
        // Grows only after the entry is known to lie in the file, so a table claiming more glyphs
        // than it holds does not enlarge the font.
        GrowGlyphs(font, index);
        Font::Glyph& glyph = font.glyphs[index];
        glyph.left = static_cast<int8_t>(bytes[entry]);
        glyph.glyphWidth = bytes[entry + 1];
        glyph.advance = static_cast<int8_t>(bytes[entry + 2]);
      }
    }

    const uint64_t perSheet = uint64_t{across} * down;
    // Also keeps the remainder and divisions by perSheet and `across` below from dividing by zero.
    if (perSheet != 0) {
      for (uint64_t i = 0; i < font.glyphs.size(); ++i) {
        Font::Glyph& glyph = font.glyphs[i];
        // Glyphs fill a sheet row by row, in cells one pixel apart. With 10 across, 8 down and
        // cells of 23 by 31, glyph 95 is on sheet 1 with k = 15, so column 5, row 1, and starts at
        // pixel 120, 32.
        const uint64_t k = i % perSheet;
        const uint64_t x0 = (k % across) * (uint64_t{font.cellWidth} + 1);
        const uint64_t y0 = (k / across) * (uint64_t{font.cellHeight} + 1);
        glyph.sheet = static_cast<uint16_t>(i / perSheet);
        glyph.s0 = Ratio(x0, sheetWidth);
        glyph.t0 = Ratio(y0, sheetHeight);
        // The right edge follows the glyph's own width, matching the width of the quad that is
        // drawn, while the bottom edge takes in the whole cell.
        glyph.s1 = Ratio(x0 + glyph.glyphWidth, sheetWidth);
        glyph.t1 = Ratio(y0 + font.cellHeight, sheetHeight);
      }
    }
  }
  ReadRfntCodeMaps(file, font, codeMaps);
  // An empty code map is accepted here: Find then answers every code with the alternate glyph.
  font.ready = !font.sheets.empty() && !font.glyphs.empty();
}

// Walks the blocks in file order, each with a four byte tag and its size. WID1 entries are set
// aside and applied after the walk, since they adjust rectangles that GLY1 creates and the two
// blocks may come in either order.
void ParseBfnFont(std::span<const uint8_t> file, Font& font) {
  const uint8_t* bytes = file.data();
  if (file.size() < 65 || std::memcmp(bytes, "FONT", 4) != 0) return;
  struct WidthEntry {
    uint32_t glyph;
    uint8_t left;
    uint8_t width;
  };
  std::vector<WidthEntry> widths;
  WorkBudget glyphBudget;
  WorkBudget mapBudget;
  // The subtraction cannot wrap: the file holds at least 65 bytes, and `at` moves only by sizes
  // checked to lie inside it. The minimum size of 8 makes each step advance.
  for (uint64_t at = 32; file.size() - at >= 16;) {
    const uint32_t size = ReadBe32(bytes + at + 4);
    if (size < 8 || !RangeInside(at, size, file.size())) break;
    const std::span<const uint8_t> block = file.subspan(at, size);
    // Fields past the end of a short block read as zero. A GLY1 block cut off before its cell
    // counts thus gets a perSheet of 0 and is skipped.
    const auto u16 = [&](uint64_t offset) -> uint32_t {
      return RangeInside(offset, 2, block.size()) ? ReadBe16(block.data() + offset) : 0;
    };
    const auto u32 = [&](uint64_t offset) -> uint32_t {
      return RangeInside(offset, 4, block.size()) ? ReadBe32(block.data() + offset) : 0;
    };
    if (std::memcmp(block.data(), "INF1", 4) == 0) {
      font.ascent = static_cast<uint8_t>(u16(10));
      font.lineFeed = static_cast<int8_t>(static_cast<uint8_t>(u16(16)));
      font.alternateGlyph = 0;
    } else if (std::memcmp(block.data(), "GLY1", 4) == 0) {
      const uint32_t first = u16(8);
      const uint32_t last = u16(10);
      font.cellWidth = static_cast<uint8_t>(u16(12));
      font.cellHeight = static_cast<uint8_t>(u16(14));
      const uint32_t sheetSize = u32(16);
      const uint32_t format = u16(20);
      const uint32_t across = u16(22);
      const uint32_t down = u16(24);
      const uint32_t sheetWidth = u16(26);
      const uint32_t sheetHeight = u16(28);
      const uint64_t perSheet = uint64_t{across} * down;
      if (perSheet != 0 && last >= first && glyphBudget.Take(last - first + 1)) {
        // Taken before AddSheets appends, so that this block's glyphs count their sheets from the
        // block's own first one.
        const uint64_t sheetsBefore = font.sheets.size();
        // The sheet count is rounded up: glyphs 0 to 99 at 64 per sheet give 99 / 64 + 1 = 2.
        AddSheets(file, font, at + 32, sheetSize, (last - first) / perSheet + 1, format, sheetWidth, sheetHeight);
        GrowGlyphs(font, last);
        for (uint32_t g = first; g <= last; ++g) {
          const uint64_t k = (g - first) % perSheet;
          // Cells touch here, without the one pixel gap of the RFNT layout. With 8 across and
          // cells of 24 by 24, k = 10 is column 2, row 1, at pixel 48, 24.
          const uint64_t x0 = (k % across) * font.cellWidth;
          const uint64_t y0 = (k / across) * font.cellHeight;
          Font::Glyph& glyph = font.glyphs[g];
          glyph.sheet = static_cast<uint16_t>(sheetsBefore + (g - first) / perSheet);
          glyph.s0 = Ratio(x0, sheetWidth);
          glyph.t0 = Ratio(y0, sheetHeight);
          glyph.s1 = Ratio(x0 + font.cellWidth, sheetWidth);
          glyph.t1 = Ratio(y0 + font.cellHeight, sheetHeight);
          // Whole-cell metrics, which stay in force for glyphs that no WID1 entry covers.
          glyph.left = 0;
          glyph.glyphWidth = font.cellWidth;
          glyph.advance = static_cast<int8_t>(font.cellWidth);
        }
      }
    } else if (std::memcmp(block.data(), "WID1", 4) == 0) {
      const uint32_t first = u16(8);
      const uint32_t last = u16(10);
      for (uint32_t g = first; g <= last; ++g) {
        const uint64_t entry = 12 + 2 * uint64_t{g - first};
        if (!RangeInside(entry, 2, block.size())) break;
        widths.push_back({g, block[entry], block[entry + 1]});
      }
    } else if (std::memcmp(block.data(), "MAP1", 4) == 0) {
      const uint32_t method = u16(8);
      const uint32_t firstCode = u16(10);
      const uint32_t lastCode = u16(12);
      const uint32_t extra = u16(14);
      // Only this method needs the budget, since a tiny block can ask for 65,536 codes. The other
      // two read each entry from the block and end where its bytes do. `extra` is the first glyph
      // here and the pair count in method 3.
      if (method == 0 && lastCode >= firstCode && mapBudget.Take(lastCode - firstCode + 1)) {
        for (uint32_t code = firstCode; code <= lastCode; ++code) {
          font.codeMap[static_cast<uint16_t>(code)] = static_cast<uint16_t>(extra + (code - firstCode));
        }
      } else if (method == 2) {
        for (uint32_t code = firstCode; code <= lastCode; ++code) {
          const uint64_t entry = 16 + 2 * uint64_t{code - firstCode};
          if (!RangeInside(entry, 2, block.size())) break;
          font.codeMap[static_cast<uint16_t>(code)] = ReadBe16(block.data() + entry);
        }
      } else if (method == 3) {
        for (uint64_t i = 0; i < extra && RangeInside(16 + 4 * i, 4, block.size()); ++i) {
          font.codeMap[ReadBe16(block.data() + 16 + 4 * i)] = ReadBe16(block.data() + 18 + 4 * i);
        }
      }
    }
    at += size;
  }

  if (font.cellWidth != 0) {
    const float cellWidth = font.cellWidth;
    for (const WidthEntry& entry : widths) {
      if (entry.glyph >= font.glyphs.size()) continue;
      Font::Glyph& glyph = font.glyphs[entry.glyph];
      // Texture width of one cell pixel. In a 256 wide sheet, a cell at pixel 0 with left 3 and
      // width 10 ends up spanning 3/256 to 13/256.
      const float ds = (glyph.s1 - glyph.s0) / cellWidth;
      // Capped at the cell's edge so that the rectangle does not run into the neighbouring glyph.
      const float right = std::min(static_cast<float>(entry.left + entry.width), cellWidth);
      // s1 must be set first, because both edges are measured from the old s0, which the next line
      // overwrites.
      glyph.s1 = glyph.s0 + ds * right;
      glyph.s0 = glyph.s0 + ds * static_cast<float>(entry.left);
      if (font.cellHeight != 0) {
        // Half a pixel is trimmed from top and bottom. Cells touch, so sampling right at the edge
        // could pick up the row above or below.
        const float dt = (glyph.t1 - glyph.t0) * 0.5f / static_cast<float>(font.cellHeight);
        glyph.t0 += dt;
        glyph.t1 -= dt;
      }
      glyph.left = 1;
      glyph.glyphWidth = entry.width;
      // The advance leaves one unit on either side of the glyph: width 10 gives 12. The cap of 127
      // is the largest value the signed byte holds. Glyphs narrower than 3, such as blanks, would
      // hardly move the pen, so they advance by at least 8.
      glyph.advance = static_cast<int8_t>(entry.width < 3 ? std::max<int>(entry.left, 8) : std::min(entry.width + 2, 127));
    }
  }
  font.height = font.cellHeight;
  font.width = font.cellWidth;
  // A zero line feed would draw all lines on top of each other.
  if (font.lineFeed == 0) font.lineFeed = static_cast<int8_t>(font.cellHeight);
  // Unlike the RFNT case, a code map is required.
  font.ready = !font.sheets.empty() && !font.glyphs.empty() && !font.codeMap.empty();
}

// Never returns null: a font that could not be read or parsed comes back with `ready` false, so
// callers test it with FontReady. Failures are cached too, so later calls neither read the file
// again nor repeat the message.
std::shared_ptr<Font> LoadFont(const std::string& name) {
  {
    std::lock_guard lock(g_fontsMutex);
    const auto cached = g_fonts.find(name);
    if (cached != g_fonts.end()) return cached->second;
  }
  auto font = std::make_shared<Font>();
  font->codeMap.max_load_factor(1.0f);
  // The length test comes first because size() - 4 would wrap for a shorter name.
  const bool bfn = name.size() > 4 && name.compare(name.size() - 4, 4, ".bfn") == 0;
  std::vector<uint8_t> bytes;
  if (bfn) {
    if (ReadDiscFile("/font/" + name, bytes)) ParseBfnFont(bytes, *font);
  } else if (ReadDiscFile("/US/EngUS/Font/" + name, bytes)) {
    ParseRfntFont(bytes, *font);
  }
  if (!font->ready) {
    std::fprintf(stderr, "[runtime] %s: could not load the game font %s\n", bfn ? "startup" : "netplay ui",
                 name.c_str());
  }
  std::lock_guard lock(g_fontsMutex);
  g_fonts[name] = font;
  return font;
}

bool FontReady(const Font* font) { return font != nullptr && font->ready; }

// The lead byte gives the number of continuation bytes, and each of those adds six bits: C3 A9
// becomes 3 << 6 | 0x29 = 0xE9.
std::u16string Utf16(const std::string& text) {
  std::u16string out;
  for (size_t i = 0; i < text.size();) {
    const uint8_t lead = static_cast<uint8_t>(text[i++]);
    uint32_t code = lead;
    int continuations = 0;
    if (lead >= 0xC0 && lead <= 0xDF) {
      code = lead & 0x1F;
      continuations = 1;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      code = lead & 0x0F;
      continuations = 2;
    } else if (lead >= 0x80) {
      code = lead & 0x07;
      continuations = 3;
    }
    for (int k = 0; k < continuations && i < text.size(); ++k) {
      code = code << 6 | (static_cast<uint8_t>(text[i++]) & 0x3F);
    }
    // Code points beyond 16 bits become a question mark, since the code map is keyed by a single
    // 16-bit unit.
    out.push_back(code >= 0x10000 ? u'?' : static_cast<char16_t>(code));
  }
  return out;
}

// Always returns at least one line, even for empty text, which DrawTextLines relies on when it
// takes lines.size() - 1. A newline at the end adds an empty last line.
std::vector<TextLine> SplitLines(const Font& font, const std::u16string& text, float scale, float spacing) {
  std::vector<TextLine> lines(1);
  for (const char16_t unit : text) {
    if (unit == u'\n') {
      lines.emplace_back();
      continue;
    }
    const Font::Glyph* glyph = font.Find(unit);
    if (glyph == nullptr) continue;
    TextLine& line = lines.back();
    // Spacing goes between characters and not after the last: three advances of 10 at scale 2 with
    // spacing 1 measure 62.
    if (!line.text.empty()) line.width += spacing;
    line.width += scale * static_cast<float>(glyph->advance);
    line.text.push_back(unit);
  }
  return lines;
}

// Width of the widest line. `size` is the drawn size of the font's nominal width, so at size 32 a
// font of width 24 draws an advance of 12 as 16. A font that is not ready measures 0.
float MeasureText(const Font* font, const std::u16string& text, float size) {
  if (!FontReady(font) || font->width == 0) return 0.0f;
  float widest = 0.0f;
  for (const TextLine& line : SplitLines(*font, text, size / font->width, 0.0f)) widest = std::max(widest, line.width);
  return widest;
}

// Scales by the font's height where MeasureText uses its width: a line feed of 30 in a font of
// height 24 gives 40 at size 32.
float LineHeight(const Font* font, float size) {
  if (font == nullptr || font->height == 0) return 0.0f;
  return size * static_cast<float>(font->lineFeed) / static_cast<float>(font->height);
}

// Greedy wrapping that breaks only at spaces. A word wider than maximumWidth is not split but gets
// a line that runs over. Empty text gives no lines, unlike SplitLines.
std::vector<std::u16string> WrapText(const Font* font, const std::u16string& text, float size, float maximumWidth) {
  std::vector<std::u16string> lines;
  std::u16string current;
  size_t start = 0;
  while (true) {
    const size_t space = text.find(u' ', start);
    const std::u16string word = text.substr(start, space == std::u16string::npos ? std::u16string::npos : space - start);
    if (current.empty()) {
      current = word;
    } else {
      std::u16string candidate = current + u' ' + word;
      if (MeasureText(font, candidate, size) > maximumWidth) {
        lines.push_back(std::move(current));
        current = word;
      } else {
        current = std::move(candidate);
      }
    }
    // Must be tested before the step below, as npos + 1 is 0 and would start again from the first
    // word.
    if (space == std::u16string::npos) break;
    start = space + 1;
  }
  if (!current.empty()) lines.push_back(std::move(current));
  return lines;
}

// Packs red into the lowest byte, the reverse of the 0xRRGGBBAA order used by panes and DrawTextA;
// opaque red becomes 0xFF0000FF.
uint32_t ImGuiColour(const Rgba& colour) {
  const auto byte = [](float c) -> uint32_t {
    // NaN fails the comparison as a negative channel does.
    if (!(c > 0.0f)) return 0;
    // Adding 0.5 rounds to nearest, so a channel of 0.5 becomes 128.
    return static_cast<uint32_t>(std::min(c, 1.0f) * 255.0f + 0.5f);
  };
  return byte(colour.r) | byte(colour.g) << 8 | byte(colour.b) << 16 | byte(colour.a) << 24;
}

// x and y are the box's top-left corner in a space where y points up. The lines are first placed
// in the box as one block by textPosition, then each line is aligned within the widest one by
// textAlignment.
void DrawTextLines(ImDrawList* list, const View& view, const Mtx& matrix, const Font* font, const std::u16string& text,
                   float x, float y, float boxWidth, float boxHeight, int textPosition, int textAlignment,
                   float sizeX, float sizeY, float characterSpacing, float lineSpacing, const Rgba& topColour,
                   const Rgba& bottomColour) {
  if (list == nullptr || !FontReady(font) || font->width == 0 || font->height == 0) return;
  const float scaleX = sizeX / font->width;
  const float scaleY = sizeY / font->height;
  const std::vector<TextLine> lines = SplitLines(*font, text, scaleX, characterSpacing);
  float widest = 0.0f;
  for (const TextLine& line : lines) widest = std::max(widest, line.width);

  // Keeps the column within 0 to 2 even for a negative position, where % alone would give a
  // negative result: -1 becomes 2.
  const int column = ((textPosition % 3) + 3) % 3;
  const float blockX = column == 0 ? 0.0f : column == 1 ? (boxWidth - widest) * 0.5f : boxWidth - widest;
  const float lineAdvance = static_cast<float>(font->lineFeed) * scaleY + lineSpacing;
  float blockY = 0.0f;
  if (textPosition >= 3) {
    blockY = boxHeight - (static_cast<float>(font->cellHeight) * scaleY +
                          static_cast<float>(lines.size() - 1) * lineAdvance);
    if (textPosition < 6) blockY *= 0.5f;
  }
  // Zero means the lines follow the block's column; 1, 2 and 3 choose left, centre and right.
  const int alignment = textAlignment != 0 ? textAlignment - 1 : column;
  const uint32_t top = ImGuiColour(topColour);
  const uint32_t bottom = ImGuiColour(bottomColour);
  const auto screen = [&](float px, float py) {
    const float lx = matrix.a * px + matrix.b * py + matrix.tx;
    const float ly = matrix.c * px + matrix.d * py + matrix.ty;
    // Subtracting ly turns the upward layout axis into the downward screen axis.
    return ImVec2(view.x + lx * view.scale, view.y - ly * view.scale);
  };

  float rowY = y - blockY;
  for (const TextLine& line : lines) {
    float pen = x + blockX;
    // With a widest line of 100, a line of 60 starts 20 further in when centred and 40 when
    // right-aligned.
    if (alignment == 1) pen += (widest - line.width) * 0.5f;
    if (alignment >= 2) pen += widest - line.width;
    for (const char16_t unit : line.text) {
      const Font::Glyph* glyph = font->Find(unit);
      if (glyph == nullptr || glyph->sheet >= font->sheets.size()) continue;
      const float x0 = pen + static_cast<float>(glyph->left) * scaleX;
      const float x1 = x0 + static_cast<float>(glyph->glyphWidth) * scaleX;
      const float bottomY = rowY - static_cast<float>(font->cellHeight) * scaleY;
      // Set for each glyph, since neighbours may lie on different sheets, and before PrimReserve
      // so that the quad lands in a draw command using this texture.
      list->PushTextureID(reinterpret_cast<ImTextureID>(static_cast<uintptr_t>(font->sheets[glyph->sheet])));
      list->PrimReserve(6, 4);
      // Read after PrimReserve, which can restart the index count, and before the vertices are
      // written, which advances it.
      const ImDrawIdx base = static_cast<ImDrawIdx>(list->_VtxCurrentIdx);
      for (const int corner : {0, 1, 2, 0, 2, 3}) list->PrimWriteIdx(static_cast<ImDrawIdx>(base + corner));
      // Corners go top-left, top-right, bottom-right, bottom-left, as the two triangles above
      // expect. Each glyph fades from the top to the bottom colour.
      list->PrimWriteVtx(screen(x0, rowY), ImVec2(glyph->s0, glyph->t0), top);
      list->PrimWriteVtx(screen(x1, rowY), ImVec2(glyph->s1, glyph->t0), top);
      list->PrimWriteVtx(screen(x1, bottomY), ImVec2(glyph->s1, glyph->t1), bottom);
      list->PrimWriteVtx(screen(x0, bottomY), ImVec2(glyph->s0, glyph->t1), bottom);
      list->PopTextureID();
      pen += characterSpacing + static_cast<float>(glyph->advance) * scaleX;
    }
    rowY -= lineAdvance;
  }
}

// x and y are an anchor: alignment 0 puts the text's left or top edge there, 1 its centre, and
// other values its right or bottom edge. Text 80 wide centred on x = 100 starts at 60. Colours are
// 0xRRGGBBAA, and `alpha` scales their alpha channel.
void DrawTextA(ImDrawList* list, const View& view, const Font* font, const std::u16string& text, float x, float y,
               float size, uint32_t topColour, uint32_t bottomColour, float alpha, int horizontalAlignment,
               int verticalAlignment) {
  const auto unpack = [alpha](uint32_t c) {
    return Rgba{static_cast<float>(c >> 24) / 255.0f, static_cast<float>((c >> 16) & 0xFF) / 255.0f,
                static_cast<float>((c >> 8) & 0xFF) / 255.0f, static_cast<float>(c & 0xFF) / 255.0f * alpha};
  };
  const float widest = MeasureText(font, text, size);
  const float glyphHeight =
      font == nullptr || font->height == 0 ? 0.0f : size * static_cast<float>(font->cellHeight) / font->height;
  x -= horizontalAlignment == 0 ? 0.0f : horizontalAlignment == 1 ? widest * 0.5f : widest;
  y += verticalAlignment == 0 ? 0.0f : verticalAlignment == 1 ? glyphHeight * 0.5f : glyphHeight;
  // The box is the text's own measured size with position and alignment 0, so DrawTextLines adds
  // no offset to the anchor worked out here. It also handles a null list or font.
  DrawTextLines(list, view, Mtx{}, font, text, x, y, widest, glyphHeight, 0, 0, size, size, 0.0f, 0.0f,
                unpack(topColour), unpack(bottomColour));
}

}  // namespace GameLayout
