// Small synthetic layout archives, layout files, TPL textures and fonts for
// the layout tests and the layout fuzz seeds, built byte by byte from what
// the formats say: big-endian numbers at fixed offsets.
#pragma once

#include <array>
#include <bit>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace layout_fixtures {

using Bytes = std::vector<uint8_t>;

// Keeps the low 8 bits and drops the rest unchecked. Put16 and Put32 rely on this, as they pass on
// the whole shifted value.
inline void Put8(Bytes& out, uint32_t v) { out.push_back(static_cast<uint8_t>(v)); }
// Bits above the low 16 are lost, so a count over 0xFFFF would wrap without notice.
inline void Put16(Bytes& out, uint32_t v) {
  Put8(out, v >> 8);
  Put8(out, v);
}
inline void Put32(Bytes& out, uint32_t v) {
  Put16(out, v >> 16);
  Put16(out, v);
}
// Writes the float's bit pattern, not a converted number: 1.0f becomes 3F 80 00 00.
inline void PutF32(Bytes& out, float v) { Put32(out, std::bit_cast<uint32_t>(v)); }
// Overwrites bytes already there and never grows the buffer, so at + 1 must be a valid index. The
// builders fill in sizes and offsets with it once they are known, and the tests damage single
// fields.
inline void Set16(Bytes& out, size_t at, uint32_t v) {
  out[at] = static_cast<uint8_t>(v >> 8);
  out[at + 1] = static_cast<uint8_t>(v);
}
inline void Set32(Bytes& out, size_t at, uint32_t v) {
  Set16(out, at, v >> 16);
  Set16(out, at + 2, v);
}
// Each shifted byte is widened to unsigned first; as an int, a byte of 0x80 or more shifted by 24
// would run into the sign bit. Four bytes must exist from `at` on.
inline uint32_t ReadBe32At(const Bytes& in, size_t at) {
  return static_cast<uint32_t>(in[at]) << 24 | static_cast<uint32_t>(in[at + 1]) << 16 |
         static_cast<uint32_t>(in[at + 2]) << 8 | in[at + 3];
}
// Shorter text is filled up with zeros and longer text is cut. Text that fills the width exactly
// gets no terminating zero.
inline void PutText(Bytes& out, const std::string& text, size_t width) {
  for (size_t i = 0; i < width; ++i) Put8(out, i < text.size() ? static_cast<uint8_t>(text[i]) : 0);
}
inline void Append(Bytes& out, const Bytes& more) { out.insert(out.end(), more.begin(), more.end()); }
// Counts from the start of this buffer, so a body padded on its own is aligned in the file only if
// it is also placed at an aligned offset. The alignment must not be 0.
inline void PadTo(Bytes& out, size_t alignment) {
  while (out.size() % alignment != 0) out.push_back(0);
}

// ---- U8 archives ----

// One node in node order; a directory holds the `contains` nodes after it.
struct U8Node {
  bool directory = false;
  std::string name;
  Bytes data;
  // Counts nodes at every depth below the directory: "arc" in MenuArchive() holds two folders and
  // two files, so 4. Not used for files.
  uint32_t contains = 0;
};

// A U8 archive of the nodes after an unnamed root; file data 32-byte aligned
// after the string table.
inline Bytes BuildU8(const std::vector<U8Node>& nodes) {
  const uint32_t count = static_cast<uint32_t>(nodes.size() + 1);
  // The leading zero is the root's empty name at offset 0, so the first named node starts at
  // offset 1.
  Bytes strings{0};
  std::vector<uint32_t> nameOffsets;
  for (const U8Node& node : nodes) {
    nameOffsets.push_back(static_cast<uint32_t>(strings.size()));
    strings.insert(strings.end(), node.name.begin(), node.name.end());
    strings.push_back(0);
  }
  const uint32_t root = 0x20;
  const uint32_t headerBytes = count * 12 + static_cast<uint32_t>(strings.size());
  // Rounds up to the next multiple of 32. For MenuArchive(), 6 nodes take 72 bytes and the names
  // 37, so the header ends at 32 + 109 = 141 and the data starts at 160.
  uint32_t dataAt = (root + headerBytes + 31) / 32 * 32;
  Bytes out;
  Put32(out, 0x55AA382D);
  Put32(out, root);
  Put32(out, headerBytes);
  Put32(out, dataAt);
  // The four words above take 16 bytes; the padding brings the root node to 0x20, the offset just
  // written.
  PadTo(out, 32);
  // The root node, with name offset 0. Its last word is the number of all nodes, itself included,
  // which is also the index just past its contents.
  Put8(out, 1);
  Put8(out, 0);
  Put16(out, 0);
  Put32(out, 0);
  Put32(out, count);
  Bytes data;
  for (size_t i = 0; i < nodes.size(); ++i) {
    const U8Node& node = nodes[i];
    Put8(out, node.directory ? 1 : 0);
    // The name offset has 24 bits: this byte is the top one, and the next two carry the rest.
    Put8(out, nameOffsets[i] >> 16);
    Put16(out, nameOffsets[i]);
    if (node.directory) {
      Put32(out, 0);
      // The index just past the directory's contents. Entry i is node i + 1 because of the root,
      // so "arc" with i = 0 and 4 nodes inside ends at 6, the total count.
      Put32(out, static_cast<uint32_t>(i + 2 + node.contains));
    } else {
      // File offsets count from the start of the archive. The size below is the real one, without
      // the padding that follows the data.
      Put32(out, dataAt + static_cast<uint32_t>(data.size()));
      Put32(out, static_cast<uint32_t>(node.data.size()));
      Append(data, node.data);
      // dataAt is a multiple of 32, so padding within the data block keeps the next file aligned
      // in the whole archive too.
      PadTo(data, 32);
    }
  }
  Append(out, strings);
  // Only ever adds zeros, since dataAt was rounded up from the size reached here.
  out.resize(dataAt, 0);
  Append(out, data);
  return out;
}

// A U8 archive of files by path ("arc/blyt/menu.brlyt"), directories made
// from the paths, siblings in the given order.
inline Bytes BuildArchive(const std::vector<std::pair<std::string, Bytes>>& files) {
  // Entries in `order` that end in a slash name a key of `folders`, the others a key of `files`.
  // The maps sort their keys, so the given order has to be kept apart.
  struct Folder {
    std::vector<std::string> order;
    std::map<std::string, Folder> folders;
    // Points into the caller's list, which outlives this call, so the bytes are copied only once,
    // into the nodes.
    std::map<std::string, const Bytes*> files;
  };
  Folder top;
  for (const auto& [path, bytes] : files) {
    Folder* at = &top;
    size_t start = 0;
    for (size_t slash; (slash = path.find('/', start)) != std::string::npos; start = slash + 1) {
      const std::string name = path.substr(start, slash - start);
      // Has to come before the lookup below, which creates the folder; afterwards the name would
      // always be found and never listed.
      if (!at->folders.count(name)) at->order.push_back(name + "/");
      at = &at->folders[name];
    }
    // A path must not end in a slash: the file name would be empty, and the emitter looks at its
    // last character. A path given twice is listed twice, both times with the later bytes.
    const std::string name = path.substr(start);
    at->order.push_back(name);
    at->files[name] = &bytes;
  }
  std::vector<U8Node> nodes;
  // A lambda cannot call itself by name, so it gets itself as an argument. It writes a directory
  // before its contents, the order BuildU8 needs.
  const auto emit = [&nodes](const Folder& folder, const auto& self) -> void {
    for (const std::string& entry : folder.order) {
      if (entry.back() == '/') {
        const std::string name = entry.substr(0, entry.size() - 1);
        // An index, not a reference: the nested call appends to the vector and may move its
        // elements.
        const size_t at = nodes.size();
        nodes.push_back({true, name, {}, 0});
        self(folder.folders.at(name), self);
        // Known only after the nested call has added everything below the directory.
        nodes[at].contains = static_cast<uint32_t>(nodes.size() - at - 1);
      } else {
        nodes.push_back({false, entry, *folder.files.at(entry), 0});
      }
    }
  };
  emit(top, emit);
  return BuildU8(nodes);
}

// ---- layout files ----

inline Bytes SectionOf(const char* tag, const Bytes& body) {
  Bytes out;
  PutText(out, tag, 4);
  Put32(out, static_cast<uint32_t>(body.size() + 8));
  Append(out, body);
  return out;
}

// Sections are joined as given and counted, so a test can pass them in any order or leave some
// out.
inline Bytes LayoutFile(const std::vector<Bytes>& sections) {
  Bytes out;
  PutText(out, "RLYT", 4);
  Put16(out, 0xFEFF);
  Put16(out, 0x000A);
  Put32(out, 0);
  // The header size, which is also the offset of the first section.
  Put16(out, 16);
  Put16(out, static_cast<uint32_t>(sections.size()));
  for (const Bytes& section : sections) Append(out, section);
  // The total size goes over the zero written at offset 8.
  Set32(out, 8, static_cast<uint32_t>(out.size()));
  return out;
}

// "txl1" / "fnl1": a count, entries of (name offset from offset 12, 0), names.
inline Bytes NameList(const char* tag, const std::vector<std::string>& names) {
  Bytes body;
  Put16(body, static_cast<uint32_t>(names.size()));
  Put16(body, 0);
  Bytes strings;
  for (const std::string& name : names) {
    // With two names the entries take 16 bytes, so "one.tpl" is at 16 and "two.tpl", after 8 bytes
    // of text and zero, at 24. Each offset must be taken before its name is added.
    Put32(body, static_cast<uint32_t>(names.size() * 8 + strings.size()));
    Put32(body, 0);
    strings.insert(strings.end(), name.begin(), name.end());
    strings.push_back(0);
  }
  Append(body, strings);
  PadTo(body, 4);
  return SectionOf(tag, body);
}

// An empty optional leaves a part out of the entry altogether, which differs from a part whose
// value is 0. The colours are signed 16-bit, so they may lie outside 0 to 255.
struct MaterialDesc {
  std::string name = "mat";
  std::array<int16_t, 4> black{0, 0, 0, 0};
  std::array<int16_t, 4> white{255, 255, 255, 255};
  std::optional<uint16_t> texture = std::nullopt;  // texture list index of the one texture map
  uint8_t wrapS = 0, wrapT = 0;
  std::optional<std::array<float, 4>> transform = std::nullopt;  // translate x, y, scale x, y
  uint32_t generators = 0;
  std::optional<uint8_t> channelControl = std::nullopt;  // first byte of the channel control
  std::optional<uint32_t> materialColour = std::nullopt;
};

// The fixed part is 64 bytes with the flags word at offset 60. The optional parts follow without
// gaps and carry no tags, so their order here has to match the order in which the reader looks for
// them.
inline Bytes MaterialEntry(const MaterialDesc& desc) {
  Bytes out;
  PutText(out, desc.name, 20);
  // Negative values go out in two's complement: -255 becomes 0xFF01.
  for (int16_t c : desc.black) Put16(out, static_cast<uint16_t>(c));
  for (int16_t c : desc.white) Put16(out, static_cast<uint16_t>(c));
  for (int i = 0; i < 4; ++i) Put16(out, 0);
  for (int i = 0; i < 4; ++i) Put32(out, 0);
  // Each optional part is announced here and must then be written below, or the later parts are
  // read from the wrong place. The full material of MenuLayout() gives 0x0A000111.
  uint32_t flags = (desc.texture ? 1u : 0u) | (desc.transform ? 1u : 0u) << 4 | desc.generators << 8;
  if (desc.channelControl) flags |= 0x02000000;
  if (desc.materialColour) flags |= 0x08000000;
  Put32(out, flags);
  if (desc.texture) {
    Put16(out, *desc.texture);
    Put8(out, desc.wrapS);
    Put8(out, desc.wrapT);
  }
  if (desc.transform) {
    PutF32(out, (*desc.transform)[0]);
    PutF32(out, (*desc.transform)[1]);
    // This float lies between translate and scale, so a transform takes 20 bytes and its scale
    // starts 12 bytes in.
    PutF32(out, 0);
    PutF32(out, (*desc.transform)[2]);
    PutF32(out, (*desc.transform)[3]);
  }
  for (uint32_t i = 0; i < desc.generators; ++i) Put32(out, 0x01020304);
  if (desc.channelControl) {
    Put8(out, *desc.channelControl);
    Put8(out, 0);
    Put16(out, 0);
  }
  if (desc.materialColour) Put32(out, *desc.materialColour);
  return out;
}

inline Bytes MaterialList(const std::vector<MaterialDesc>& descs) {
  Bytes body;
  Put16(body, static_cast<uint32_t>(descs.size()));
  Put16(body, 0);
  Bytes entries;
  // Entries begin after tag, size, count and the offset table: 12 + 4 x 3 = 24 for three
  // materials. Unlike in NameList, offsets count from the start of the section.
  const uint32_t first = 12 + 4 * static_cast<uint32_t>(descs.size());
  for (const MaterialDesc& desc : descs) {
    Put32(body, first + static_cast<uint32_t>(entries.size()));
    Append(entries, MaterialEntry(desc));
  }
  Append(body, entries);
  return SectionOf("mat1", body);
}

// Tests set these fields with designated initializers, which C++ accepts only in declaration
// order, so moving a field breaks them.
struct PaneDesc {
  std::string name = {};
  uint8_t flags = 1;
  uint8_t origin = 4;
  uint8_t alpha = 255;
  float x = 0, y = 0, rotate = 0, scaleX = 1, scaleY = 1, width = 0, height = 0;
};

// The 68 bytes every pane section has after its tag and size.
inline Bytes PaneCommon(const PaneDesc& desc) {
  Bytes out;
  Put8(out, desc.flags);
  Put8(out, desc.origin);
  Put8(out, desc.alpha);
  Put8(out, 0);
  // A name of 16 characters fills the field and has no zero after it.
  PutText(out, desc.name, 16);
  PutText(out, "", 8);  // user data
  PutF32(out, desc.x);
  PutF32(out, desc.y);
  // Not zero, so a reader that took one of these for a neighbouring field would fail the tests:
  // Picture, for one, expects a rotation of 30, not 45.
  PutF32(out, 99);  // translate z, not read
  PutF32(out, 45);  // rotate x, not read
  PutF32(out, 45);  // rotate y, not read
  PutF32(out, desc.rotate);
  PutF32(out, desc.scaleX);
  PutF32(out, desc.scaleY);
  PutF32(out, desc.width);
  PutF32(out, desc.height);
  return out;
}

// What `more` holds starts at offset 76, after 8 bytes of tag and size and the 68 common ones. The
// fixed offsets in TextContent and WindowContent depend on this.
inline Bytes PaneSection(const char* tag, const PaneDesc& desc, const Bytes& more = {}) {
  Bytes body = PaneCommon(desc);
  Append(body, more);
  return SectionOf(tag, body);
}

// 20 bytes without coordinates, 52 with them. A window's content has the same form, so
// WindowContent takes the result of this function.
inline Bytes PictureContent(const std::array<uint32_t, 4>& colours, uint16_t material,
                            std::optional<std::array<float, 8>> coords = std::nullopt) {
  Bytes out;
  for (uint32_t c : colours) Put32(out, c);
  Put16(out, material);
  // The number of coordinate sets, at most one here; with 0 no coordinates may follow.
  Put8(out, coords ? 1 : 0);
  Put8(out, 0);
  if (coords) {
    for (float v : *coords) PutF32(out, v);
  }
  return out;
}

struct TextDesc {
  std::u16string text = {};
  uint16_t lengthBytes = 0xFFFF;  // 0xFFFF: the text's bytes plus the zero
  uint16_t material = 0xFFFF;
  uint16_t font = 0;
  uint8_t position = 4, alignment = 0;
  uint32_t top = 0xFFFFFFFF, bottom = 0xFFFFFFFF;
  float sizeX = 20, sizeY = 24, characterSpacing = 1, lineSpacing = 2;
  bool terminate = true;
};

inline Bytes TextContent(const TextDesc& desc) {
  Bytes out;
  // Two bytes a unit: "Hi!" with its zero gives 8.
  const uint32_t bytes = static_cast<uint32_t>(desc.text.size() * 2 + (desc.terminate ? 2 : 0));
  Put16(out, bytes);
  // The line above always writes the true size, and only this length can be made false by a test.
  Put16(out, desc.lengthBytes == 0xFFFF ? bytes : desc.lengthBytes);
  Put16(out, desc.material);
  Put16(out, desc.font);
  Put8(out, desc.position);
  Put8(out, desc.alignment);
  Put16(out, 0);
  // 8 + 68 + 40 bytes of fixed text fields. A field added above or below has to change this
  // number, or the string is read from the wrong place.
  Put32(out, 116);  // the string follows the fixed fields
  Put32(out, desc.top);
  Put32(out, desc.bottom);
  PutF32(out, desc.sizeX);
  PutF32(out, desc.sizeY);
  PutF32(out, desc.characterSpacing);
  PutF32(out, desc.lineSpacing);
  for (char16_t unit : desc.text) Put16(out, unit);
  if (desc.terminate) Put16(out, 0);
  return out;
}

// Writes the insets, the frame count, two offsets, the content, a table of frame offsets and then
// the frames, 4 bytes each. The count is a single byte, so at most 255 frames fit.
inline Bytes WindowContent(const std::array<float, 4>& insets, const Bytes& content,
                           const std::vector<std::pair<uint16_t, uint8_t>>& frames) {
  Bytes out;
  for (float v : insets) PutF32(out, v);
  Put8(out, static_cast<uint32_t>(frames.size()));
  PutText(out, "", 3);
  // 76 bytes up to the end of the common fields, then 16 of insets, 4 for the count and its
  // padding and 8 for the two offsets.
  const uint32_t contentAt = 104;
  const uint32_t tableAt = contentAt + static_cast<uint32_t>(content.size());
  Put32(out, contentAt);
  Put32(out, tableAt);
  Append(out, content);
  const uint32_t framesAt = tableAt + 4 * static_cast<uint32_t>(frames.size());
  // Offsets count from the section start. The menu window has 20 bytes of content and 2 frames:
  // the table is at 124 and the frames at 132 and 136.
  for (size_t i = 0; i < frames.size(); ++i) Put32(out, framesAt + 4 * static_cast<uint32_t>(i));
  for (const auto& [material, flip] : frames) {
    Put16(out, material);
    Put8(out, flip);
    Put8(out, 0);
  }
  return out;
}

// A section of 8 bytes with no body. "pas1" makes the panes after it children of the pane before
// it, until the matching "pae1".
inline Bytes Marker(const char* tag) { return SectionOf(tag, {}); }

// ---- TPL textures ----

struct TplPalette {
  // Written as given; the entries are 16 bits each, so their byte count should be even.
  uint32_t format = 0;
  Bytes entries;
};

// One image with an optional palette. The order is file header, image header, palette header,
// palette entries, image data; the offsets are worked out first, so the writes below must keep to
// it.
inline Bytes Tpl(uint32_t format, uint16_t width, uint16_t height, const Bytes& data,
                 const std::optional<TplPalette>& palette = std::nullopt) {
  Bytes out;
  Put32(out, 0x0020AF30);
  Put32(out, 1);
  Put32(out, 12);
  const uint32_t imageHeader = 20;
  // 0 stands for no palette. With one, its header is at 56 and its entries at 68, and the image
  // data follows them; without one, the image data starts at 56.
  const uint32_t paletteHeader = palette ? imageHeader + 36 : 0;
  const uint32_t paletteData = paletteHeader + 12;
  const uint32_t imageData = palette ? paletteData + static_cast<uint32_t>(palette->entries.size()) : imageHeader + 36;
  Put32(out, imageHeader);
  Put32(out, paletteHeader);
  // Height comes before width in the file, the reverse of the parameters.
  Put16(out, height);
  Put16(out, width);
  Put32(out, format);
  Put32(out, imageData);
  PutText(out, "", 24);
  if (palette) {
    Put16(out, static_cast<uint32_t>(palette->entries.size() / 2));
    Put8(out, 0);
    Put8(out, 0);
    Put32(out, palette->format);
    Put32(out, paletteData);
    Append(out, palette->entries);
  }
  Append(out, data);
  return out;
}

// ---- fonts ----

// An I8 sheet of width x height texels whose texel (x, y) is `value(x, y)`.
template <typename Value>
Bytes I8Sheet(uint32_t width, uint32_t height, Value value) {
  // Texels go out in blocks 8 wide and 4 high, row by row within a block. Sizes that are not
  // multiples of these still give whole blocks, with `value` called for texels outside the sheet.
  Bytes out;
  for (uint32_t by = 0; by < height; by += 4) {
    for (uint32_t bx = 0; bx < width; bx += 8) {
      for (uint32_t y = by; y < by + 4; ++y) {
        for (uint32_t x = bx; x < bx + 8; ++x) Put8(out, value(x, y));
      }
    }
  }
  return out;
}

// By default a 2 x 2 grid holds four glyphs: 'A' to 'C' map to 0 to 2 and the space to 3, in step
// with the four widths.
struct RfntDesc {
  int8_t lineFeed = 20;
  uint16_t alternate = 0;
  uint8_t height = 16, width = 12, ascent = 14;
  uint8_t cellWidth = 7, cellHeight = 7;
  uint16_t sheetWidth = 16, sheetHeight = 16;
  uint16_t across = 2, down = 2;
  uint16_t sheets = 1;
  // (left, glyph width, advance) from glyph 0.
  std::vector<std::array<int8_t, 3>> widths{{0, 5, 6}, {1, 6, 8}, {0, 7, 7}, {1, 3, 4}};
  // Direct code maps (first code, last code, first glyph).
  std::vector<std::array<uint16_t, 3>> directMaps{{'A', 'C', 0}};
  // Scan map pairs (code, glyph); none when empty.
  std::vector<std::pair<uint16_t, uint16_t>> scanPairs{{' ', 3}};
};

// Writes the information block first with zero offsets, then sheets, widths and code maps, and
// fills in each offset when its part is reached. The offsets count from the start of the file and
// point at the data itself, as those parts get no tag here.
inline Bytes Rfnt(const RfntDesc& desc) {
  Bytes out;
  PutText(out, "RFNT", 4);
  Put16(out, 0xFEFF);
  Put16(out, 0x0104);
  Put32(out, 0);  // file size, filled below
  Put16(out, 16);  // font information block
  Put16(out, 0);
  const size_t info = out.size();
  PutText(out, "FINF", 4);
  Put32(out, 32);
  Put8(out, 1);
  Put8(out, static_cast<uint8_t>(desc.lineFeed));
  Put16(out, desc.alternate);
  PutText(out, "", 4);
  Put32(out, 0);  // sheet data, filled below
  Put32(out, 0);  // width table
  Put32(out, 0);  // code map
  Put8(out, desc.height);
  Put8(out, desc.width);
  Put8(out, desc.ascent);
  Put8(out, 0);
  PadTo(out, 4);

  // One byte a texel, so 16 x 16 gives 256. This equals what I8Sheet writes only for widths that
  // are multiples of 8 and heights that are multiples of 4.
  const uint32_t sheetBytes = uint32_t{desc.sheetWidth} * desc.sheetHeight;  // I8
  Set32(out, info + 16, static_cast<uint32_t>(out.size()));
  const size_t sheetInfo = out.size();
  Put8(out, desc.cellWidth);
  Put8(out, desc.cellHeight);
  Put16(out, 0);
  Put32(out, sheetBytes);
  Put16(out, desc.sheets);
  Put16(out, 1);  // I8
  Put16(out, desc.across);
  Put16(out, desc.down);
  Put16(out, desc.sheetWidth);
  Put16(out, desc.sheetHeight);
  Put32(out, 0);  // image offset, filled below
  PadTo(out, 32);
  // With the defaults the sheet fields start at 48 and end at 72, and padding puts the image at
  // 96.
  Set32(out, sheetInfo + 20, static_cast<uint32_t>(out.size()));
  for (uint16_t s = 0; s < desc.sheets; ++s) {
    // The sheet number shifts the pattern, so texels taken from the wrong sheet differ by the
    // sheet distance.
    Append(out, I8Sheet(desc.sheetWidth, desc.sheetHeight, [s](uint32_t x, uint32_t y) { return (x + y + s) & 0xFF; }));
  }

  Set32(out, info + 20, static_cast<uint32_t>(out.size()));
  Put16(out, 0);
  // The last glyph, not the count: four widths give 3. The list must not be empty, or this wraps
  // to 0xFFFF.
  Put16(out, static_cast<uint32_t>(desc.widths.size() - 1));
  Put32(out, 0);
  for (const auto& w : desc.widths) {
    for (int8_t v : w) Put8(out, static_cast<uint8_t>(v));
  }
  PadTo(out, 4);

  // Where the offset of the next map has to go: first the field in the information block, then the
  // link field of the map written last.
  size_t link = info + 24;
  for (const auto& map : desc.directMaps) {
    Set32(out, link, static_cast<uint32_t>(out.size()));
    Put16(out, map[0]);
    Put16(out, map[1]);
    Put16(out, 0);
    Put16(out, 0);
    // Remembers this map's link field before its zero is written. If no map follows, the zero
    // stays and ends the chain.
    link = out.size();
    Put32(out, 0);
    Put16(out, map[2]);
    Put16(out, 0);
  }
  // The scan map covers all codes from 0 to 0xFFFF and comes last, so a reader that takes the
  // first map whose range fits still gets to the direct ones.
  if (!desc.scanPairs.empty()) {
    Set32(out, link, static_cast<uint32_t>(out.size()));
    Put16(out, 0);
    Put16(out, 0xFFFF);
    Put16(out, 2);
    Put16(out, 0);
    Put32(out, 0);
    Put16(out, static_cast<uint32_t>(desc.scanPairs.size()));
    for (const auto& [code, glyph] : desc.scanPairs) {
      Put16(out, code);
      Put16(out, glyph);
    }
    PadTo(out, 4);
  }
  Set32(out, 8, static_cast<uint32_t>(out.size()));
  return out;
}

// By default four glyphs fill one 48 x 48 sheet of 24 x 24 cells, and 'a' to 'd' map to glyphs 0
// to 3.
struct BfnDesc {
  uint16_t ascent = 20, lineFeed = 0;
  uint16_t firstGlyph = 0, lastGlyph = 3;
  uint16_t cellWidth = 24, cellHeight = 24;
  uint16_t across = 2, down = 2;
  uint16_t sheetWidth = 48, sheetHeight = 48;
  // (left, width) from the first glyph.
  std::vector<std::pair<uint8_t, uint8_t>> widths{{2, 10}, {0, 1}, {9, 2}, {0, 24}};
  uint16_t mapFirst = 'a', mapLast = 'd';
};

// Takes the body by value because it pads it. With 8 more bytes of tag and size the block stays a
// multiple of 8, and the stored size counts the padding.
inline Bytes BfnBlock(const char* tag, Bytes body) {
  PadTo(body, 8);
  return SectionOf(tag, body);
}

// Blocks follow one another without an offset table, so a reader has to step from one to the next
// by their sizes.
inline Bytes Bfn(const BfnDesc& desc) {
  Bytes out;
  PutText(out, "FONT", 4);
  PutText(out, "bfn1", 4);
  Put32(out, 0);
  Put32(out, 4);
  PutText(out, "", 16);
  Bytes info;
  Put16(info, 0);  // font type
  Put16(info, desc.ascent);
  Put16(info, 4);  // descent
  Put16(info, desc.cellWidth);
  Put16(info, desc.lineFeed);
  Put16(info, 0);
  Append(out, BfnBlock("INF1", info));

  Bytes glyphs;
  Put16(glyphs, desc.firstGlyph);
  Put16(glyphs, desc.lastGlyph);
  Put16(glyphs, desc.cellWidth);
  Put16(glyphs, desc.cellHeight);
  const uint32_t sheetBytes = uint32_t{desc.sheetWidth} * desc.sheetHeight;  // I8
  Put32(glyphs, sheetBytes);
  Put16(glyphs, 1);  // I8
  Put16(glyphs, desc.across);
  Put16(glyphs, desc.down);
  Put16(glyphs, desc.sheetWidth);
  Put16(glyphs, desc.sheetHeight);
  Put16(glyphs, 0);
  const uint32_t perSheet = uint32_t{desc.across} * desc.down;
  // Enough sheets for the last glyph: glyphs 0 to 3 at 4 a sheet give 3 / 4 + 1 = 1, and a last
  // glyph of 4 gives 2. lastGlyph must not be below firstGlyph, and the grid must not be empty.
  const uint32_t sheets = (desc.lastGlyph - desc.firstGlyph) / perSheet + 1;
  for (uint32_t s = 0; s < sheets; ++s) {
    Append(glyphs, I8Sheet(desc.sheetWidth, desc.sheetHeight, [s](uint32_t x, uint32_t y) { return (x ^ y ^ s) & 0xFF; }));
  }
  Append(out, BfnBlock("GLY1", glyphs));

  Bytes widths;
  Put16(widths, desc.firstGlyph);
  // Taken from the number of widths, not from lastGlyph, so a test can give widths for only some
  // of the glyphs. At least one width is needed.
  Put16(widths, static_cast<uint32_t>(desc.firstGlyph + desc.widths.size() - 1));
  for (const auto& [left, width] : desc.widths) {
    Put8(widths, left);
    Put8(widths, width);
  }
  Append(out, BfnBlock("WID1", widths));

  Bytes map;
  Put16(map, 0);  // direct
  Put16(map, desc.mapFirst);
  Put16(map, desc.mapLast);
  // The glyph of mapFirst; later codes count up from it, so 'c' is firstGlyph + 2.
  Put16(map, desc.firstGlyph);
  Append(out, BfnBlock("MAP1", map));
  Set32(out, 8, static_cast<uint32_t>(out.size()));
  return out;
}

// ---- whole layouts ----

// A 2 x 2 I8 image: one 8 x 4 block, texels 10, 20 / 30, 40.
inline Bytes SmallTpl() {
  // A block row is 8 texels wide whatever the image width, so the second row starts at byte 8. The
  // other bytes lie outside the 2 x 2 image.
  Bytes block(32, 0);
  block[0] = 10;
  block[1] = 20;
  block[8] = 30;
  block[9] = 40;
  return Tpl(1 /* I8 */, 2, 2, block);
}

// The menu layout: a root with a picture, a text, a window (holding a
// bounding pane) below it, then a pane outside the root's tree.
inline Bytes MenuLayout() {
  MaterialDesc textured;
  textured.name = "TexturedMaterial_x";
  textured.texture = 0;
  textured.wrapS = 1;
  textured.wrapT = 2;
  textured.transform = std::array<float, 4>{0.25f, -0.5f, 2.0f, 3.0f};
  textured.generators = 1;
  // Present with the value 0, which is not the same as leaving it out: the flag is set and 4 bytes
  // are written.
  textured.channelControl = 0;
  textured.materialColour = 0x80FF4000;
  MaterialDesc plain;
  plain.name = "Plain";
  // Values of both signs and no texture, so the signed colours are tested without any recolouring.
  plain.black = {-255, 0, 255, 0};
  plain.channelControl = 1;
  MaterialDesc recoloured;
  recoloured.name = "Recoloured";
  // The same texture as the first material with another black, which forces a second upload of the
  // one image.
  recoloured.texture = 0;
  recoloured.black = {128, 0, 0, 0};

  PaneDesc root{.name = "RootPane", .width = 608, .height = 456};
  PaneDesc picture{.name = "Picture", .flags = 3, .origin = 0, .alpha = 200, .x = 10, .y = -20, .rotate = 30,
                   .scaleX = 2, .scaleY = 0.5f, .width = 100, .height = 50};
  PaneDesc text{.name = "Text", .x = 1, .y = 2, .width = 200, .height = 40};
  PaneDesc window{.name = "Window", .x = -100, .y = 50, .scaleX = 2, .scaleY = 3, .width = 100, .height = 60};
  PaneDesc inner{.name = "Inner", .x = 5, .y = 7, .scaleX = 0.5f, .scaleY = 0.25f, .width = 40, .height = 20};
  PaneDesc loose{.name = "Loose", .x = 1, .y = 1, .width = 1, .height = 1};
  TextDesc textContent{.text = u"Hi!", .material = 1, .font = 0, .position = 5, .alignment = 3, .top = 0x11223344,
                       .bottom = 0x55667788};
  // Panes refer to materials by their place in the list, 0 to 2, and the material's texture and
  // the text's font are indexes into the name lists above it. The first section gives no pane but
  // counts as a section.
  return LayoutFile({
      SectionOf("lyt1", Bytes(12, 0)),
      NameList("txl1", {"button.tpl"}),
      NameList("fnl1", {"menu_font.brfnt"}),
      MaterialList({textured, plain, recoloured}),
      PaneSection("pan1", root),
      Marker("pas1"),
      PaneSection("pic1", picture,
                  PictureContent({0xFF0000FF, 0x00FF00FF, 0x0000FFFF, 0xFFFFFF80}, 0,
                                 std::array<float, 8>{0, 0, 3, 0, 0, 2, 3, 2})),
      PaneSection("txt1", text, TextContent(textContent)),
      PaneSection("wnd1", window,
                  WindowContent({1, 2, 3, 4}, PictureContent({1, 2, 3, 4}, 1), {{0, 1}, {2, 4}})),
      Marker("pas1"),
      PaneSection("bnd1", inner),
      Marker("pae1"),
      Marker("pae1"),
      PaneSection("pan1", loose),
  });
}

// The layout names its texture just "button.tpl", while the file lies under arc/timg, so loading
// it also tests finding the image by its bare name.
inline Bytes MenuArchive() {
  return BuildArchive({{"arc/blyt/menu.brlyt", MenuLayout()}, {"arc/timg/button.tpl", SmallTpl()}});
}

}  // namespace layout_fixtures
