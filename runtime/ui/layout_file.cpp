/*
 * Builds a Layout from one .brlyt file picked out of a U8 archive. Load reads the archive from the
 * game folder, LoadFromArchive picks the layout file, and LayoutBuilder walks its sections in file
 * order, filling the layout's fonts, materials, panes and name index. The order matters: texture
 * names must come before the materials that use them, and a pane before the marker that opens its
 * child list. Section fields are read with bounds checks, so a damaged file ends in missing parts
 * or defaults. The rectangle queries work on the finished pane tree.
 */
#include "runtime/ui/layout_file.h"

#include <bit>
#include <cstdio>
#include <cstring>
#include <optional>
#include <utility>

#include "runtime/ui/layout_archive.h"
#include "runtime/ui/layout_texture.h"

namespace GameLayout {

namespace {

// Bounds-checked big-endian reads inside one section of a layout file.
class Section {
 public:
  // Offsets count from the section's tag, so its 8 header bytes are part of the range.
  explicit Section(std::span<const uint8_t> bytes) : bytes_(bytes) {}
  uint64_t size() const { return bytes_.size(); }
  bool Has(uint64_t offset, uint64_t length) const { return RangeInside(offset, length, bytes_.size()); }
  std::optional<uint8_t> U8(uint64_t at) const {
    if (!Has(at, 1)) return std::nullopt;
    return bytes_[at];
  }
  std::optional<uint16_t> U16(uint64_t at) const {
    if (!Has(at, 2)) return std::nullopt;
    return ReadBe16(bytes_.data() + at);
  }
  std::optional<uint32_t> U32(uint64_t at) const {
    if (!Has(at, 4)) return std::nullopt;
    return ReadBe32(bytes_.data() + at);
  }
  std::optional<float> F32(uint64_t at) const {
    const std::optional<uint32_t> raw = U32(at);
    if (!raw) return std::nullopt;
    return std::bit_cast<float>(*raw);
  }
  // Characters up to the first zero, at most `limit`, stopping at the end.
  std::string Name(uint64_t at, uint64_t limit) const {
    std::string name;
    for (uint64_t i = 0; i < limit && at + i < bytes_.size() && bytes_[at + i] != 0; ++i) {
      name.push_back(static_cast<char>(bytes_[at + i]));
    }
    return name;
  }

 private:
  std::span<const uint8_t> bytes_;
};

template <typename T>
void Set(T& field, std::optional<T> value) {
  if (value) field = *value;
}

// The names of a "txl1" or "fnl1" list. A name whose offset lies outside
// the section is empty, so later indices keep their meaning; the list ends
// at an entry that lies outside.
std::vector<std::string> NameList(const Section& section) {
  std::vector<std::string> names;
  const uint16_t count = section.U16(8).value_or(0);
  for (uint64_t i = 0; i < count; ++i) {
    // Entries are 8 bytes each from byte 12, and their offsets also count from byte 12. With two
    // names the table ends at byte 28, so an offset of 16 points right behind it.
    const std::optional<uint32_t> offset = section.U32(12 + 8 * i);
    if (!offset) break;
    names.push_back(section.Name(12 + uint64_t{*offset}, section.size()));
  }
  return names;
}

// The block a picture has at byte 76 and a window wherever its content offset points: 16 bytes of
// corner colours, the material index, the number of coordinate sets, and the first set, the only
// one read.
void ReadPictureContent(const Section& section, uint64_t at, Layout::Pane& pane) {
  for (uint64_t i = 0; i < 4; ++i) Set(pane.vertexColours[i], section.U32(at + 4 * i));
  if (const std::optional<uint16_t> material = section.U16(at + 16)) pane.material = *material;
  const uint8_t sets = section.U8(at + 18).value_or(0);
  if (sets == 0 || !section.Has(at + 20, 32)) return;
  for (uint64_t corner = 0; corner < 4; ++corner) {
    pane.texCoords[corner][0] = *section.F32(at + 20 + 8 * corner);
    pane.texCoords[corner][1] = *section.F32(at + 24 + 8 * corner);
  }
}

void ReadText(const Section& section, Layout::Pane& pane) {
  const uint16_t length = section.U16(78).value_or(0);
  if (const std::optional<uint16_t> material = section.U16(80)) pane.material = *material;
  if (const std::optional<uint16_t> font = section.U16(82)) pane.font = *font;
  Set(pane.textPosition, section.U8(84));
  Set(pane.textAlignment, section.U8(85));
  Set(pane.topColour, section.U32(92));
  Set(pane.bottomColour, section.U32(96));
  Set(pane.fontSizeX, section.F32(100));
  Set(pane.fontSizeY, section.F32(104));
  Set(pane.characterSpacing, section.F32(108));
  Set(pane.lineSpacing, section.F32(112));
  const std::optional<uint32_t> offset = section.U32(88);
  if (!offset) return;
  // The length is in bytes and i is the second byte of a unit, so an odd byte at the end is
  // dropped: length 5 reads the units at 0 and 2.
  for (uint64_t i = 1; i < length; i += 2) {
    const std::optional<uint16_t> unit = section.U16(uint64_t{*offset} + i - 1);
    if (!unit || *unit == 0) break;
    pane.text.push_back(static_cast<char16_t>(*unit));
  }
}

void ReadWindow(const Section& section, Layout::Pane& pane) {
  Set(pane.insetLeft, section.F32(76));
  Set(pane.insetRight, section.F32(80));
  Set(pane.insetTop, section.F32(84));
  Set(pane.insetBottom, section.F32(88));
  const uint8_t frameCount = section.U8(92).value_or(0);
  if (const std::optional<uint32_t> content = section.U32(96); content && *content < section.size()) {
    ReadPictureContent(section, *content, pane);
  }
  const std::optional<uint32_t> table = section.U32(100);
  if (!table) return;
  for (uint64_t i = 0; i < frameCount; ++i) {
    const std::optional<uint32_t> frame = section.U32(uint64_t{*table} + 4 * i);
    // The frames before a broken entry stay, and DrawFrames fills the missing corners with the
    // last of them.
    if (!frame) break;
    const std::optional<uint16_t> material = section.U16(*frame);
    const std::optional<uint8_t> flip = section.U8(uint64_t{*frame} + 2);
    if (!material || !flip) break;
    pane.frames.push_back({*material, *flip});
  }
}

// Packs a four-letter tag the way ReadBe32 reads it, Tag("pan1") being 0x70616E31, and works at
// compile time for the case labels.
constexpr uint32_t Tag(const char (&text)[5]) {
  return static_cast<uint32_t>(static_cast<uint8_t>(text[0])) << 24 |
         static_cast<uint32_t>(static_cast<uint8_t>(text[1])) << 16 |
         static_cast<uint32_t>(static_cast<uint8_t>(text[2])) << 8 | static_cast<uint8_t>(text[3]);
}

std::optional<uint32_t> PaneKindOf(uint32_t tag) {
  switch (tag) {
    case Tag("pan1"): return Layout::kPane;
    case Tag("pic1"): return Layout::kPicture;
    case Tag("txt1"): return Layout::kText;
    case Tag("wnd1"): return Layout::kWindow;
    case Tag("bnd1"): return Layout::kBounding;
    default: return std::nullopt;
  }
}

constexpr uint64_t kPaneCommonBytes = 76;
constexpr uint64_t kMaterialFixedBytes = 64;

// Everything one layout file builds, with what it needs from its archive.
class LayoutBuilder {
 public:
  LayoutBuilder(Layout& layout, std::span<const uint8_t> archive, const ArchiveIndex& index,
                const Layout::FontLoader& fontLoader)
      : layout_(layout), archive_(archive), index_(index), fontLoader_(fontLoader) {}

  // Expects at least 16 bytes, which LoadFromArchive checks, since the two header fields are read
  // without a check.
  void Build(std::span<const uint8_t> file) {
    const uint64_t headerSize = ReadBe16(file.data() + 12);
    const uint16_t sectionCount = ReadBe16(file.data() + 14);
    if (sectionCount == 0 || file.size() < headerSize + 8) return;
    uint64_t at = headerSize;
    // file.size() - at cannot wrap below zero: at starts at least 8 bytes before the end and moves
    // on only by a size that was found to fit.
    for (uint32_t i = 0; i < sectionCount && file.size() - at >= 8; ++i) {
      const uint32_t tag = ReadBe32(file.data() + at);
      const uint32_t size = ReadBe32(file.data() + at + 4);
      // A size below 8 cannot hold the section's own header, and 0 would read the same section
      // again until the count ran out. Sections handled before the break stay.
      if (size < 8 || !RangeInside(at, size, file.size())) break;
      Handle(tag, Section(file.subspan(at, size)));
      at += size;
    }
  }

 private:
  void Handle(uint32_t tag, const Section& section) {
    if (const std::optional<uint32_t> kind = PaneKindOf(tag)) {
      AddPane(*kind, section);
      return;
    }
    switch (tag) {
      case Tag("txl1"):
        textureNames_ = NameList(section);
        break;
      case Tag("fnl1"):
        // What the loader returns is kept in any case, null included, since panes refer to fonts
        // by position.
        for (const std::string& name : NameList(section)) layout_.fonts.push_back(fontLoader_(name));
        break;
      case Tag("mat1"):
        AddMaterials(section);
        break;
      case Tag("pas1"):
        // The pane added last becomes the parent of those that follow until the matching pae1, and
        // these markers can nest.
        if (last_ != nullptr) parents_.push_back(last_);
        break;
      case Tag("pae1"):
        if (!parents_.empty()) parents_.pop_back();
        break;
      default:
        break;  // layout size, groups, user data: not needed to draw
    }
  }

  void AddPane(uint32_t kind, const Section& section) {
    // Too short for the fields every pane has: no pane, so nothing below it
    // can refer to a half-read one.
    if (!section.Has(0, kPaneCommonBytes)) return;
    auto pane = std::make_unique<Layout::Pane>();
    pane->kind = kind;
    pane->flags = *section.U8(8);
    pane->origin = *section.U8(9);
    pane->alpha = *section.U8(10);
    pane->name = section.Name(12, 16);
    pane->translateX = *section.F32(36);
    pane->translateY = *section.F32(40);
    pane->rotate = *section.F32(56);
    pane->scaleX = *section.F32(60);
    pane->scaleY = *section.F32(64);
    pane->width = *section.F32(68);
    pane->height = *section.F32(72);
    if (kind == Layout::kPicture) ReadPictureContent(section, kPaneCommonBytes, *pane);
    if (kind == Layout::kText) ReadText(section, *pane);
    if (kind == Layout::kWindow) ReadWindow(section, *pane);

    // The pane itself stays where it is when its owner moves into the list, so the plain pointers
    // in children, parents_, last_ and paneIndex keep pointing at it.
    Layout::Pane* added = pane.get();
    if (!parents_.empty()) parents_.back()->children.push_back(added);
    last_ = added;
    // emplace keeps an existing entry, so lookups find the first pane of a repeated name.
    if (!added->name.empty()) layout_.paneIndex.emplace(added->name, added);
    layout_.panes.push_back(std::move(pane));
  }

  void AddMaterials(const Section& section) {
    const uint16_t count = section.U16(8).value_or(0);
    for (uint64_t i = 0; i < count; ++i) {
      // Material offsets count from the section's start, not from byte 12 as in the name lists.
      const std::optional<uint32_t> offset = section.U32(12 + 4 * i);
      // A material that does not fit ends the list: the ones before it keep
      // their indices.
      if (!offset || !section.Has(*offset, kMaterialFixedBytes)) break;
      layout_.materials.push_back(ReadMaterial(section, *offset));
    }
  }

  std::unique_ptr<Layout::Material> ReadMaterial(const Section& section, uint64_t at) {
    auto material = std::make_unique<Layout::Material>();
    material->name = section.Name(at, 20);
    for (uint64_t ch = 0; ch < 4; ++ch) {
      // The channels are signed and may leave 0 to 1: 0x00FF gives 1, 0xFFFF gives -1 / 255.
      material->black[ch] = static_cast<float>(static_cast<int16_t>(*section.U16(at + 20 + 2 * ch))) / 255.0f;
      material->white[ch] = static_cast<float>(static_cast<int16_t>(*section.U16(at + 28 + 2 * ch))) / 255.0f;
    }
    const uint32_t flags = *section.U32(at + 60);
    uint64_t next = at + kMaterialFixedBytes;
    // Three 4-bit counts give the lengths of the lists behind the fixed part. With flags 0x111 one
    // map lies at byte 64 of the material, one transform at 68 and one 4-byte generator at 88, so
    // the next part starts at 92. The first map and first transform are used, the others stepped
    // over.
    const uint32_t maps = flags & 0xF;
    const uint32_t transforms = (flags >> 4) & 0xF;
    const uint32_t generators = (flags >> 8) & 0xF;
    std::optional<uint16_t> textureIndex;
    if (maps > 0 && section.Has(next, 4)) {
      textureIndex = *section.U16(next);
      material->wrapS = *section.U8(next + 2);
      material->wrapT = *section.U8(next + 3);
    }
    next += 4 * uint64_t{maps};
    if (transforms > 0 && section.Has(next, 20)) {
      material->textureTranslateX = *section.F32(next);
      material->textureTranslateY = *section.F32(next + 4);
      material->textureScaleX = *section.F32(next + 12);
      material->textureScaleY = *section.F32(next + 16);
    }
    next += 20 * uint64_t{transforms} + 4 * uint64_t{generators};
    if (flags & 0x02000000) {
      if (const std::optional<uint8_t> control = section.U8(next)) material->colourFromMaterial = *control == 0;
      next += 4;
    }
    if ((flags & 0x08000000) && section.Has(next, 4)) {
      material->hasMaterialColour = true;
      for (uint64_t ch = 0; ch < 4; ++ch) material->materialColour[ch] = *section.U8(next + ch) / 255.0f;
    }
    // Has to follow the black and white colours, which decide how the pixels are recoloured. An
    // index without a name leaves the material untextured.
    if (textureIndex && *textureIndex < textureNames_.size()) AttachTexture(textureNames_[*textureIndex], *material);
    return material;
  }

  void AttachTexture(const std::string& name, Layout::Material& material) {
    const Image& image = FindArchiveTexture(name, archive_, index_, images_);
    if (image.pixels.empty()) return;
    // Every material gets its own upload, since recolouring may differ; the
    // cached pixels are never changed.
    if (NeedsRecolour(material.black, material.white)) {
      const std::vector<uint8_t> pixels = RecolourPixels(image.pixels, material.black, material.white);
      material.texture = UploadTexture(image.width, image.height, pixels.data());
    } else {
      material.texture = UploadTexture(image.width, image.height, image.pixels.data());
    }
    material.textureWidth = image.width;
    material.textureHeight = image.height;
    material.hasTexture = true;
  }

  Layout& layout_;
  std::span<const uint8_t> archive_;
  const ArchiveIndex& index_;
  const Layout::FontLoader& fontLoader_;
  ImageCache images_;
  std::vector<std::string> textureNames_;
  std::vector<Layout::Pane*> parents_;
  Layout::Pane* last_ = nullptr;
};

bool EndsWith(const std::string& text, std::string_view end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

}  // namespace

Layout::Layout() = default;
Layout::~Layout() = default;

bool Layout::Load(const std::string& archivePath, const std::string& layoutName) {
  // The archive's bytes last only for this call. The layout keeps copied names and uploaded
  // textures, not views into them.
  std::vector<uint8_t> archive;
  if (!ReadDiscFile(archivePath, archive)) return false;
  return LoadFromArchive(archivePath, archive, layoutName, [](const std::string& name) { return LoadFont(name); });
}

bool Layout::LoadFromArchive(const std::string& archivePath, std::span<const uint8_t> archive,
                             const std::string& layoutName, const FontLoader& fontLoader) {
  ArchiveIndex index;
  if (!ParseU8Archive(archive, index)) return false;
  std::optional<std::span<const uint8_t>> file;
  // The index is in byte order of the paths, and the first match wins. layoutName may match
  // anywhere in the path, folders included, and an empty one takes the first layout. An entry
  // running past the archive is passed over for the next match.
  for (const auto& [path, entry] : index) {
    if (path.size() <= 6 || !EndsWith(path, ".brlyt")) continue;
    if (!layoutName.empty() && path.find(layoutName) == std::string::npos) continue;
    file = ArchiveFileBytes(archive, entry);
    if (file) break;
  }
  if (!file || file->size() < 16 || std::memcmp(file->data(), "RLYT", 4) != 0) return false;

  // Build adds to the layout's lists and clears none of them, so it needs a Layout that holds
  // nothing yet.
  LayoutBuilder(*this, archive, index, fontLoader).Build(*file);
  loaded = !panes.empty();
  if (!loaded) std::fprintf(stderr, "[runtime] netplay ui: no panes in %s\n", archivePath.c_str());
  return loaded;
}

// Gives the pane's own values in its parent's space: x and y are its translation, not a corner,
// and only its own scale enters the size.
bool Layout::PaneRect(const std::string& name, float& x, float& y, float& w, float& h) const {
  const auto found = paneIndex.find(name);
  if (found == paneIndex.end()) return false;
  const Pane& pane = *found->second;
  x = pane.translateX;
  y = pane.translateY;
  w = pane.scaleX * pane.width;
  h = pane.scaleY * pane.height;
  return true;
}

// Adds up translation and scale from the first pane down to the wanted one. Rotation and origin
// are left out, and a pane outside the first pane's tree gives false.
bool Layout::PaneWorldRect(const std::string& name, float& x, float& y, float& w, float& h) const {
  if (!loaded) return false;
  const auto found = paneIndex.find(name);
  if (found == paneIndex.end()) return false;
  const Pane* wanted = found->second;
  struct Visit {
    const Pane* pane;
    float x, y, sx, sy;
  };
  // Depth first, children in order, without recursion: a damaged file can
  // nest panes as deep as it has sections.
  std::vector<Visit> pending{{panes.front().get(), 0, 0, 1, 1}};
  while (!pending.empty()) {
    Visit visit = pending.back();
    pending.pop_back();
    // The translation is in the parent's units, so it is applied before the pane's own scale.
    // Under a parent at 100 with scale 2, an unscaled pane at 10 and 30 wide gives x = 120 and w =
    // 60.
    visit.x += visit.sx * visit.pane->translateX;
    visit.y += visit.sy * visit.pane->translateY;
    visit.sx *= visit.pane->scaleX;
    visit.sy *= visit.pane->scaleY;
    if (visit.pane == wanted) {
      x = visit.x;
      y = visit.y;
      w = visit.sx * wanted->width;
      h = visit.sy * wanted->height;
      return true;
    }
    for (auto child = visit.pane->children.rbegin(); child != visit.pane->children.rend(); ++child) {
      pending.push_back({*child, visit.x, visit.y, visit.sx, visit.sy});
    }
  }
  return false;
}

// Names come in file order, empty and repeated ones included.
std::vector<std::string> Layout::PaneNames() const {
  std::vector<std::string> names;
  names.reserve(panes.size());
  for (const auto& pane : panes) names.push_back(pane->name);
  return names;
}

}  // namespace GameLayout
