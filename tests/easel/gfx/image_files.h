// Small DDS and PNG files built in memory for the image-file tests and the
// fuzz seeds: headers field by field, PNG chunks with their CRCs and a
// zlib-compressed IDAT.
#pragma once

#include "easel/gfx/dds.h"

#include <zlib.h>

#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

namespace image_test {

using easel::gfx::dds::DDSHeader;

// Byte i of every test image's pixel data: no two neighbours alike.
inline uint8_t pattern_byte(size_t i) { return static_cast<uint8_t>(i * 7 + 3); }

inline uint32_t four_cc(std::string_view text) {
  return static_cast<uint32_t>(static_cast<uint8_t>(text[0])) | static_cast<uint32_t>(static_cast<uint8_t>(text[1])) << 8 |
         static_cast<uint32_t>(static_cast<uint8_t>(text[2])) << 16 |
         static_cast<uint32_t>(static_cast<uint8_t>(text[3])) << 24;
}

// A valid header of 32-bit RGBA texels (R in the low byte).
inline DDSHeader rgba8_header(uint32_t width, uint32_t height) {
  DDSHeader header{};
  header.size = 124;
  header.flags = 0x100F;
  header.width = width;
  header.height = height;
  header.mipMapCount = 1;
  header.pfSize = 32;
  header.pfFlags = 0x41;
  header.rgbBitCount = 32;
  header.rBitMask = 0x000000FF;
  header.gBitMask = 0x0000FF00;
  header.bBitMask = 0x00FF0000;
  header.aBitMask = 0xFF000000;
  header.caps = 0x1000;
  return header;
}

inline DDSHeader four_cc_header(uint32_t width, uint32_t height, std::string_view code) {
  DDSHeader header = rgba8_header(width, height);
  header.pfFlags = 0x4;
  header.fourCC = four_cc(code);
  header.rgbBitCount = 0;
  header.rBitMask = header.gBitMask = header.bBitMask = header.aBitMask = 0;
  return header;
}

// "DDS ", the header, the DX10 words when given, then dataBytes of pattern.
inline std::vector<uint8_t> dds_file(const DDSHeader& header, size_t dataBytes, std::vector<uint32_t> dx10 = {}) {
  std::vector<uint8_t> file(4 + sizeof(DDSHeader) + dx10.size() * 4);
  std::memcpy(file.data(), "DDS ", 4);
  std::memcpy(file.data() + 4, &header, sizeof(header));
  if (!dx10.empty()) {
    std::memcpy(file.data() + 128, dx10.data(), dx10.size() * 4);
  }
  for (size_t i = 0; i < dataBytes; ++i) {
    file.push_back(pattern_byte(i));
  }
  return file;
}

// The words of a DX10 header: DXGI format, 2-D, no flags, array size.
inline std::vector<uint32_t> dx10_words(uint32_t dxgiFormat, uint32_t arraySize = 1, uint32_t dimension = 3) {
  return {dxgiFormat, dimension, 0, arraySize, 0};
}

struct PngFields {
  uint32_t width = 1;
  uint32_t height = 1;
  uint8_t bitDepth = 8;
  uint8_t colorType = 0;
  uint8_t interlace = 0;
  std::vector<uint8_t> plte;
  std::vector<uint8_t> trns;
  // The raw scanlines, each with its filter byte (of every pass, when
  // interlaced), compressed into one IDAT.
  std::vector<uint8_t> scanlines;
};

inline void put_be32(std::vector<uint8_t>& out, uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8) {
    out.push_back(static_cast<uint8_t>(value >> shift));
  }
}

inline void put_chunk(std::vector<uint8_t>& out, const char* type, const std::vector<uint8_t>& data) {
  put_be32(out, static_cast<uint32_t>(data.size()));
  const size_t start = out.size();
  out.insert(out.end(), type, type + 4);
  out.insert(out.end(), data.begin(), data.end());
  put_be32(out, static_cast<uint32_t>(crc32(0, out.data() + start, static_cast<uInt>(out.size() - start))));
}

inline std::vector<uint8_t> png_file(const PngFields& fields) {
  std::vector<uint8_t> out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  std::vector<uint8_t> ihdr;
  put_be32(ihdr, fields.width);
  put_be32(ihdr, fields.height);
  ihdr.insert(ihdr.end(), {fields.bitDepth, fields.colorType, 0, 0, fields.interlace});
  put_chunk(out, "IHDR", ihdr);
  if (!fields.plte.empty()) {
    put_chunk(out, "PLTE", fields.plte);
  }
  if (!fields.trns.empty()) {
    put_chunk(out, "tRNS", fields.trns);
  }
  uLongf size = compressBound(static_cast<uLong>(fields.scanlines.size()));
  std::vector<uint8_t> idat(size);
  compress(idat.data(), &size, fields.scanlines.data(), static_cast<uLong>(fields.scanlines.size()));
  idat.resize(size);
  put_chunk(out, "IDAT", idat);
  put_chunk(out, "IEND", {});
  return out;
}

// An 8-bit RGB image of width x height pattern texels (filter 0).
inline PngFields rgb8_png(uint32_t width, uint32_t height) {
  PngFields fields;
  fields.width = width;
  fields.height = height;
  fields.colorType = 2;
  size_t at = 0;
  for (uint32_t y = 0; y < height; ++y) {
    fields.scanlines.push_back(0);
    for (uint32_t i = 0; i < width * 3; ++i) {
      fields.scanlines.push_back(pattern_byte(at++));
    }
  }
  return fields;
}

}  // namespace image_test
