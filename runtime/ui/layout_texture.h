// Images of layouts and fonts: decoding the console's GX texture formats to
// RGBA8 on the CPU, TPL texture files inside a layout's archive, the
// material recolouring, and the upload to the renderer's ImGui textures.
//
// Texture data is outside input: sizes are checked against the bytes before
// anything is written, and palette indices past the palette read as
// transparent black.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "runtime/ui/layout_archive.h"

namespace GameLayout {

// GX texture format numbers.
enum TextureFormat : uint32_t {
  kFormatI4 = 0,
  kFormatI8 = 1,
  kFormatIA4 = 2,
  kFormatIA8 = 3,
  kFormatRGB565 = 4,
  kFormatRGB5A3 = 5,
  kFormatRGBA8 = 6,
  kFormatC4 = 8,
  kFormatC8 = 9,
  kFormatC14X2 = 10,
  kFormatCMPR = 14,
};

// Palette entry formats of the paletted texture formats.
enum PaletteFormat : uint32_t {
  kPaletteIA8 = 0,
  kPaletteRGB565 = 1,
  kPaletteRGB5A3 = 2,
};

inline constexpr uint32_t kTplMagic = 0x0020AF30;

// Decodes width x height texels of `format` from `data` into `pixels`
// (R, G, B, A bytes, rows top to bottom). False, with `pixels` untouched,
// for an unknown format, a zero size, a paletted format without a palette
// or data shorter than the format's whole blocks need.
bool DecodeTexture(std::span<const uint8_t> data, uint32_t format, uint32_t width, uint32_t height,
                   std::vector<uint8_t>& pixels, std::optional<std::span<const uint8_t>> palette = std::nullopt,
                   uint32_t paletteFormat = kPaletteIA8);

// One decoded image; `pixels` empty when its file was missing or bad.
struct Image {
  uint32_t width = 0;
  uint32_t height = 0;
  std::vector<uint8_t> pixels;
};

// Texture name -> image, for one layout load: each name is looked up and
// decoded at most once.
using ImageCache = std::unordered_map<std::string, Image>;

// Decodes the first image of a TPL file. False when the file is not a TPL,
// has no image, points outside itself or its image does not decode.
bool DecodeTplImage(std::span<const uint8_t> tpl, Image& image);

// The image for a texture name: from the cache, or else from the first
// archive file whose path ends with the name (files whose bytes run past
// the archive are passed over), decoded and cached, also when it failed.
const Image& FindArchiveTexture(const std::string& name, std::span<const uint8_t> archive, const ArchiveIndex& index,
                                ImageCache& cache);

// Whether a material's black and white colours change pixels: black is not
// zero or some white channel is below 1.
bool NeedsRecolour(const std::array<float, 4>& black, const std::array<float, 4>& white);
// A material's colour mapping applied to a copy of the pixels: each channel
// t becomes black + (white - black) * t / 255, clamped. An unchanged copy
// when NeedsRecolour is false.
std::vector<uint8_t> RecolourPixels(const std::vector<uint8_t>& pixels, const std::array<float, 4>& black,
                                    const std::array<float, 4>& white);

// The renderer's texture upload: width x height RGBA8 pixels (copied by the
// call) -> texture handle, which is also the ImGui texture identifier.
using TextureUploader = uint64_t (*)(uint32_t width, uint32_t height, const void* rgba);
uint64_t UploadTexture(uint32_t width, uint32_t height, const void* rgba);
// Replaces the upload call (tests and fuzzing run without a renderer); null
// restores the renderer's. Returns the one in force before.
TextureUploader SetTextureUploaderForTesting(TextureUploader uploader);

// One opaque white pixel shared by every untextured layout quad, uploaded on
// first use.
uint64_t WhiteTexture();

}  // namespace GameLayout
