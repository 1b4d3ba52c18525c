// Any bytes as a texture to decode: a header of format (byte), width and
// height (16 bits each), palette format (byte) and palette length (16 bits),
// then the palette and the texel data; and the same bytes as a TPL file.
// Decoding either refuses without touching its output or gives exactly
// width x height RGBA pixels.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "fuzz/fuzz_reader.h"
#include "runtime/ui/layout_texture.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzReader reader(data, size);
  const uint32_t format = reader.Byte();
  const uint32_t width = uint32_t{reader.Byte()} << 8 | reader.Byte();
  const uint32_t height = uint32_t{reader.Byte()} << 8 | reader.Byte();
  const uint32_t paletteFormat = reader.Byte();
  const size_t paletteLength = size_t{reader.Byte()} << 8 | reader.Byte();
  const size_t header = 8;
  const size_t paletteEnd = size < header ? size : (size - header < paletteLength ? size : header + paletteLength);
  std::optional<std::span<const uint8_t>> palette;
  if (paletteLength != 0 && size > header) palette = std::span<const uint8_t>(data + header, paletteEnd - header);
  const std::span<const uint8_t> texels(data + paletteEnd, size - paletteEnd);

  std::vector<uint8_t> pixels{42};
  if (GameLayout::DecodeTexture(texels, format, width, height, pixels, palette, paletteFormat)) {
    if (pixels.size() != uint64_t{width} * height * 4) __builtin_trap();
  } else if (pixels.size() != 1 || pixels[0] != 42) {
    __builtin_trap();
  }

  GameLayout::Image image;
  if (GameLayout::DecodeTplImage(std::span<const uint8_t>(data, size), image)) {
    if (image.pixels.size() != uint64_t{image.width} * image.height * 4) __builtin_trap();
  }
  return 0;
}
