/*
 * Unpacks block-ordered, big-endian texels into plain RGBA8 rows. A name goes through
 * FindArchiveTexture and its cache, DecodeTplImage follows the file's offsets to the image and
 * palette, and DecodeTexture checks the data size against the format's block shape before it walks
 * the blocks. CMPR blocks have a decoder of their own; other formats are read texel by texel, with
 * PaletteReader resolving indices. Recolouring works on the decoded bytes and returns a new
 * buffer. The replaceable upload function is shared by the whole process and is therefore atomic.
 */
#include "runtime/ui/layout_texture.h"

#include <algorithm>
#include <atomic>

#include "easel/imgui/imgui.h"

namespace GameLayout {

namespace {

using Rgba8 = std::array<uint8_t, 4>;

// Size of one encoded block, in texels and bytes. Images are stored as whole blocks, so a 10 x 4
// I8 image takes two 8 x 4 blocks, 64 bytes, although it has only 40 texels.
struct FormatShape {
  uint32_t bitsPerTexel;
  uint32_t blockWidth;
  uint32_t blockHeight;
  uint32_t blockBytes;
};

std::optional<FormatShape> ShapeOf(uint32_t format) {
  switch (format) {
    case kFormatI4:
    case kFormatC4:
    case kFormatCMPR:
      return FormatShape{4, 8, 8, 32};
    case kFormatI8:
    case kFormatIA4:
    case kFormatC8:
      return FormatShape{8, 8, 4, 32};
    case kFormatIA8:
    case kFormatRGB565:
    case kFormatRGB5A3:
    case kFormatC14X2:
      return FormatShape{16, 4, 4, 32};
    case kFormatRGBA8:
      return FormatShape{32, 4, 4, 64};
    default:
      return std::nullopt;
  }
}

bool Paletted(uint32_t format) { return format == kFormatC4 || format == kFormatC8 || format == kFormatC14X2; }

// The expanders repeat the high bits in the low ones so that the largest value becomes 255, not
// 224 or 248: 3-bit 7 gives 255 and 5 (101) gives 10110110, 182.
uint8_t Expand3(uint32_t v) { return static_cast<uint8_t>((v << 5) | (v << 2) | (v >> 1)); }
uint8_t Expand4(uint32_t v) { return static_cast<uint8_t>(v * 17); }
uint8_t Expand5(uint32_t v) { return static_cast<uint8_t>((v << 3) | (v >> 2)); }
uint8_t Expand6(uint32_t v) { return static_cast<uint8_t>((v << 2) | (v >> 4)); }

Rgba8 FromRGB565(uint16_t v) { return {Expand5(v >> 11), Expand6((v >> 5) & 0x3F), Expand5(v & 0x1F), 255}; }

// The top bit picks the layout of the other 15: set, five bits per colour and opaque; clear, three
// bits of alpha and four per colour. 0x3F00 is red 255 with alpha 3, which expands to 109.
Rgba8 FromRGB5A3(uint16_t v) {
  if (v & 0x8000) return {Expand5((v >> 10) & 0x1F), Expand5((v >> 5) & 0x1F), Expand5(v & 0x1F), 255};
  return {Expand4((v >> 8) & 0xF), Expand4((v >> 4) & 0xF), Expand4(v & 0xF), Expand3((v >> 12) & 0x7)};
}

Rgba8 FromIA8(uint8_t alpha, uint8_t intensity) { return {intensity, intensity, intensity, alpha}; }

// Turns an index into a colour. It only views the entries, so the palette bytes must outlive it.
class PaletteReader {
 public:
  PaletteReader(std::span<const uint8_t> entries, uint32_t format) : entries_(entries), format_(format) {}
  // Indices past the palette have no colour of their own: transparent black.
  Rgba8 operator()(uint32_t index) const {
    // Widened before doubling, so a large index cannot wrap around and pass the range check.
    const uint64_t at = uint64_t{index} * 2;
    if (!RangeInside(at, 2, entries_.size())) return {0, 0, 0, 0};
    const uint16_t value = ReadBe16(entries_.data() + at);
    if (format_ == kPaletteIA8) return FromIA8(static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value));
    if (format_ == kPaletteRGB565) return FromRGB565(value);
    // A format number other than the first two is read as RGB5A3; none is rejected.
    return FromRGB5A3(value);
  }

 private:
  std::span<const uint8_t> entries_;
  uint32_t format_;
};

// Texel i (row by row) of a block that is not CMPR.
Rgba8 BlockTexel(uint32_t format, const uint8_t* block, uint32_t i, const PaletteReader& palette) {
  switch (format) {
    case kFormatI4: {
      const uint8_t byte = block[i / 2];
      // The high nibble is the left texel: byte 0x3C gives 0x33, then 0xCC.
      const uint8_t v = Expand4(i % 2 == 0 ? byte >> 4 : byte & 0xF);
      return {v, v, v, v};
    }
    case kFormatI8:
      return {block[i], block[i], block[i], block[i]};
    case kFormatIA4: {
      const uint8_t v = Expand4(block[i] & 0xF);
      return {v, v, v, Expand4(block[i] >> 4)};
    }
    case kFormatIA8:
      return FromIA8(block[2 * i], block[2 * i + 1]);
    case kFormatRGB565:
      return FromRGB565(ReadBe16(block + 2 * i));
    case kFormatRGB5A3:
      return FromRGB5A3(ReadBe16(block + 2 * i));
    case kFormatRGBA8:
      // The 64 bytes are two halves: alpha and red pairs first, then green and blue pairs. Texel 5
      // takes red from byte 11, green from 42, blue from 43 and alpha from 10.
      return {block[2 * i + 1], block[32 + 2 * i], block[32 + 2 * i + 1], block[2 * i]};
    case kFormatC4: {
      const uint8_t byte = block[i / 2];
      return palette(i % 2 == 0 ? byte >> 4 : byte & 0xF);
    }
    case kFormatC8:
      return palette(block[i]);
    default:  // C14X2
      return palette(ReadBe16(block + 2 * i) & 0x3FFF);
  }
}

void Store(std::vector<uint8_t>& pixels, uint32_t width, uint32_t height, uint64_t x, uint64_t y, const Rgba8& c) {
  // CMPR blocks at the right and bottom edges reach past the image; their surplus texels are
  // dropped here.
  if (x >= width || y >= height) return;
  std::copy(c.begin(), c.end(), pixels.begin() + static_cast<std::ptrdiff_t>((y * width + x) * 4));
}

// An 8 x 8 block is four 4 x 4 sub-blocks of 8 bytes, ordered top left, top right, bottom left,
// bottom right. Each holds two RGB565 colours and then sixteen 2-bit colour indices.
void DecodeCmprBlock(const uint8_t* block, uint64_t x0, uint64_t y0, uint32_t width, uint32_t height,
                     std::vector<uint8_t>& pixels) {
  for (uint32_t sub = 0; sub < 4; ++sub) {
    const uint8_t* at = block + 8 * sub;
    const uint16_t raw0 = ReadBe16(at);
    const uint16_t raw1 = ReadBe16(at + 2);
    const Rgba8 c0 = FromRGB565(raw0);
    const Rgba8 c1 = FromRGB565(raw1);
    Rgba8 c2{0, 0, 0, 255};
    Rgba8 c3{0, 0, 0, 255};
    for (int ch = 0; ch < 3; ++ch) {
      // The order of the two raw values selects the mode. With channels 255 and 0, the first
      // larger gives 170 and 85 in between; otherwise the third colour is the average, 127, and
      // the fourth is transparent.
      if (raw0 > raw1) {
        c2[ch] = static_cast<uint8_t>((2 * c0[ch] + c1[ch]) / 3);
        c3[ch] = static_cast<uint8_t>((c0[ch] + 2 * c1[ch]) / 3);
      } else {
        c2[ch] = static_cast<uint8_t>((c0[ch] + c1[ch]) / 2);
      }
    }
    if (raw0 <= raw1) c3 = {0, 0, 0, 0};
    const Rgba8 colours[4] = {c0, c1, c2, c3};
    const uint64_t subX = x0 + (sub % 2) * 4;
    const uint64_t subY = y0 + (sub / 2) * 4;
    for (uint32_t row = 0; row < 4; ++row) {
      const uint8_t bits = at[4 + row];
      for (uint32_t col = 0; col < 4; ++col) {
        // The leftmost texel sits in the top two bits: row byte 0x1B picks colours 0, 1, 2, 3.
        Store(pixels, width, height, subX + col, subY + row, colours[(bits >> (6 - 2 * col)) & 3]);
      }
    }
  }
}

// Null means the renderer's own upload.
std::atomic<TextureUploader> g_uploader{nullptr};

}  // namespace

bool DecodeTexture(std::span<const uint8_t> data, uint32_t format, uint32_t width, uint32_t height,
                   std::vector<uint8_t>& pixels, std::optional<std::span<const uint8_t>> palette,
                   uint32_t paletteFormat) {
  const std::optional<FormatShape> shape = ShapeOf(format);
  if (!shape || width == 0 || height == 0) return false;
  if (Paletted(format) && !palette) return false;
  // Counted in blocks: the byte count of a large image does not fit 64 bits.
  const uint64_t blocksAcross = (uint64_t{width} + shape->blockWidth - 1) / shape->blockWidth;
  const uint64_t blocksDown = (uint64_t{height} + shape->blockHeight - 1) / shape->blockHeight;
  if (blocksAcross * blocksDown > data.size() / shape->blockBytes) return false;

  // The size check above also bounds this allocation: a 32-byte block yields at most 64 texels,
  // 256 bytes.
  pixels.assign(uint64_t{width} * height * 4, 0);
  const PaletteReader paletteReader(palette.value_or(std::span<const uint8_t>()), paletteFormat);
  const uint8_t* block = data.data();
  for (uint64_t by = 0; by < blocksDown; ++by) {
    // The pointer advances in the loop header so that the CMPR `continue` moves on too.
    for (uint64_t bx = 0; bx < blocksAcross; ++bx, block += shape->blockBytes) {
      const uint64_t x0 = bx * shape->blockWidth;
      const uint64_t y0 = by * shape->blockHeight;
      if (format == kFormatCMPR) {
        DecodeCmprBlock(block, x0, y0, width, height, pixels);
        continue;
      }
      for (uint32_t row = 0; row < shape->blockHeight; ++row) {
        for (uint32_t col = 0; col < shape->blockWidth; ++col) {
          if (x0 + col >= width || y0 + row >= height) continue;
          Store(pixels, width, height, x0 + col, y0 + row,
                BlockTexel(format, block, row * shape->blockWidth + col, paletteReader));
        }
      }
    }
  }
  return true;
}

// Reads the offset table's first pair only: image header and palette header. In the image header
// the height comes before the width.
bool DecodeTplImage(std::span<const uint8_t> tpl, Image& image) {
  const uint64_t size = tpl.size();
  if (size < 12 || ReadBe32(tpl.data()) != kTplMagic || ReadBe32(tpl.data() + 4) == 0) return false;
  const uint32_t table = ReadBe32(tpl.data() + 8);
  if (!RangeInside(table, 8, size)) return false;
  const uint32_t header = ReadBe32(tpl.data() + table);
  const uint32_t paletteHeader = ReadBe32(tpl.data() + table + 4);
  if (!RangeInside(header, 36, size)) return false;
  const uint16_t height = ReadBe16(tpl.data() + header);
  const uint16_t width = ReadBe16(tpl.data() + header + 2);
  const uint32_t format = ReadBe32(tpl.data() + header + 4);
  const uint32_t dataOffset = ReadBe32(tpl.data() + header + 8);
  if (dataOffset >= size) return false;

  std::optional<std::span<const uint8_t>> palette;
  uint32_t paletteFormat = kPaletteIA8;
  // A palette header outside the file is not an error by itself; only a paletted format then fails
  // to decode.
  if (paletteHeader != 0 && RangeInside(paletteHeader, 12, size)) {
    paletteFormat = ReadBe32(tpl.data() + paletteHeader + 4);
    const uint32_t paletteData = ReadBe32(tpl.data() + paletteHeader + 8);
    if (paletteData < size) palette = tpl.subspan(paletteData);
  }
  std::vector<uint8_t> pixels;
  if (!DecodeTexture(tpl.subspan(dataOffset), format, width, height, pixels, palette, paletteFormat)) return false;
  image = Image{width, height, std::move(pixels)};
  return true;
}

const Image& FindArchiveTexture(const std::string& name, std::span<const uint8_t> archive, const ArchiveIndex& index,
                                ImageCache& cache) {
  const auto cached = cache.find(name);
  if (cached != cache.end()) return cached->second;
  // Inserted before the search, so a name that is not found stays cached as an empty image.
  // References into an unordered_map survive later insertions, so earlier results remain valid.
  Image& image = cache[name];
  for (const auto& [path, entry] : index) {
    // The length test must come first, or the subtraction would wrap for paths shorter than the
    // name.
    if (path.size() < name.size() || path.compare(path.size() - name.size(), name.size(), name) != 0) continue;
    const std::optional<std::span<const uint8_t>> bytes = ArchiveFileBytes(archive, entry);
    if (!bytes) continue;
    if (!DecodeTplImage(*bytes, image)) image = Image{};
    break;
  }
  return image;
}

bool NeedsRecolour(const std::array<float, 4>& black, const std::array<float, 4>& white) {
  const bool blackIsZero = std::all_of(black.begin(), black.end(), [](float c) { return c == 0.0f; });
  // Written as "none below 1" so that channels above 1 also count as full.
  const bool whiteIsFull = std::none_of(white.begin(), white.end(), [](float c) { return c < 1.0f; });
  return !blackIsZero || !whiteIsFull;
}

std::vector<uint8_t> RecolourPixels(const std::vector<uint8_t>& pixels, const std::array<float, 4>& black,
                                    const std::array<float, 4>& white) {
  if (!NeedsRecolour(black, white)) return pixels;
  // One table per channel keeps the float work at 1024 entries whatever the image size. Black 0.2
  // and white 1 map 0 to 51 and 255 to 255.
  std::array<std::array<uint8_t, 256>, 4> table{};
  for (size_t ch = 0; ch < 4; ++ch) {
    for (int t = 0; t < 256; ++t) {
      const float c = std::clamp(black[ch] + (white[ch] - black[ch]) * static_cast<float>(t) / 255.0f, 0.0f, 1.0f);
      // NaN from a damaged colour fails both comparisons of the clamp.
      table[ch][static_cast<size_t>(t)] = c > 0.0f ? static_cast<uint8_t>(c * 255.0f + 0.5f) : 0;
    }
  }
  std::vector<uint8_t> out(pixels.size());
  for (size_t i = 0; i < pixels.size(); ++i) out[i] = table[i % 4][pixels[i]];
  return out;
}

uint64_t UploadTexture(uint32_t width, uint32_t height, const void* rgba) {
  // Loaded once, so the pointer tested is the one called even if it is swapped in between.
  const TextureUploader uploader = g_uploader.load();
  return uploader ? uploader(width, height, rgba) : easel_imgui_add_texture(width, height, rgba);
}

TextureUploader SetTextureUploaderForTesting(TextureUploader uploader) { return g_uploader.exchange(uploader); }

uint64_t WhiteTexture() {
  // The static keeps the first handle for the life of the process, even when the uploader is
  // replaced later.
  static const uint64_t handle = [] {
    const uint32_t pixel = 0xFFFFFFFF;
    return UploadTexture(1, 1, &pixel);
  }();
  return handle;
}

}  // namespace GameLayout
