// Pictures the synthetic title's tests read back: the frame captures
// (32-bit BMP files) as RGB rows, and colour comparisons with a tolerance.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/config/config_test_support.h"

namespace title_pictures {

// An RGB picture, rows top down.
struct Picture {
  int width = 0;
  int height = 0;
  // Three bytes a pixel, red, green, blue, with no padding between rows.
  std::vector<uint8_t> rgb;
  // The pixel as 0xRRGGBB. Outside the picture, and so everywhere in an empty one, it is 0, the
  // same as black.
  uint32_t At(int x, int y) const {
    if (x < 0 || y < 0 || x >= width || y >= height) return 0;
    const size_t at = 3 * (static_cast<size_t>(y) * width + x);
    return (uint32_t{rgb[at]} << 16) | (uint32_t{rgb[at + 1]} << 8) | rgb[at + 2];
  }
};

// Reads little-endian on any host. The casts to uint8_t keep a byte of 0x80 or more from
// sign-extending over the others. The caller ensures that at + 3 is in range.
inline uint32_t LittleWord(const std::string& bytes, size_t at) {
  return static_cast<uint8_t>(bytes[at]) | (static_cast<uint8_t>(bytes[at + 1]) << 8) |
         (static_cast<uint8_t>(bytes[at + 2]) << 16) | (static_cast<uint32_t>(static_cast<uint8_t>(bytes[at + 3])) << 24);
}

// A 32-bit BMP of the frame capture.
inline Picture ReadBmp(const std::filesystem::path& path) {
  const std::string bytes = config_test::ReadFile(path);
  Picture picture;
  if (bytes.size() < 54 || bytes[0] != 'B' || bytes[1] != 'M') return picture;
  const uint32_t offset = LittleWord(bytes, 10);
  const auto width = static_cast<int32_t>(LittleWord(bytes, 18));
  const auto height = static_cast<int32_t>(LittleWord(bytes, 22));
  const int rows = std::abs(height);
  // The size is computed in 64 bits, as a 32-bit product could wrap and let a short file through.
  // A rejected file gives an empty picture.
  if (width <= 0 || rows == 0 || (bytes[28] != 32) || offset + 4ull * width * rows > bytes.size()) return picture;
  picture.width = width;
  picture.height = rows;
  picture.rgb.resize(3ull * width * rows);
  for (int y = 0; y < rows; ++y) {
    // A positive height means rows stored bottom up: of 480 rows, y = 0 comes from stored row 479.
    const int source = height > 0 ? rows - 1 - y : y;
    for (int x = 0; x < width; ++x) {
      const size_t at = offset + 4ull * (static_cast<size_t>(source) * width + x);
      const size_t to = 3ull * (static_cast<size_t>(y) * width + x);
      // Pixels are stored blue first; the fourth byte is dropped.
      picture.rgb[to] = static_cast<uint8_t>(bytes[at + 2]);
      picture.rgb[to + 1] = static_cast<uint8_t>(bytes[at + 1]);
      picture.rgb[to + 2] = static_cast<uint8_t>(bytes[at]);
    }
  }
  return picture;
}

// Each of the three channels within `tolerance`.
inline bool Near(uint32_t a, uint32_t b, int tolerance = 10) {
  // With tolerance 10, channel values 100 and 110 match, 100 and 111 do not. Bits above the low 24
  // are ignored.
  for (int shift = 0; shift < 24; shift += 8) {
    if (std::abs(static_cast<int>((a >> shift) & 0xFF) - static_cast<int>((b >> shift) & 0xFF)) > tolerance) {
      return false;
    }
  }
  return true;
}

inline std::string RgbText(uint32_t rgb) {
  char text[16];
  std::snprintf(text, sizeof text, "#%06x", rgb);
  return text;
}

}  // namespace title_pictures
