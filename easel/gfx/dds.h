// DirectDraw Surface files: replacement textures are read from them (top
// mip level only) and texture dumps are written as plain RGBA8 files.
//
// Free functions without state; any thread. Every refusal of a file is
// silent: the caller reports the file as not loadable. A file is refused
// when its header is not one of the layouts below, a side exceeds the
// device's 2-D texture limit, its pixel data is shorter than the top level,
// or its buffer cannot be allocated.
#pragma once

#include "easel/common.h"
#include "easel/webgpu/webgpu.h"

#include <cstdint>
#include <filesystem>
#include <optional>

namespace easel::gfx::dds {

// The 124 bytes after the "DDS " magic, little-endian words.
struct DDSHeader {
  uint32_t size;  // 124
  uint32_t flags;
  uint32_t height;
  uint32_t width;
  uint32_t pitchOrLinearSize;
  uint32_t depth;
  uint32_t mipMapCount;
  uint32_t reserved1[11];
  // Pixel format.
  uint32_t pfSize;  // 32
  uint32_t pfFlags;
  uint32_t fourCC;
  uint32_t rgbBitCount;
  uint32_t rBitMask;
  uint32_t gBitMask;
  uint32_t bBitMask;
  uint32_t aBitMask;
  uint32_t caps;
  uint32_t caps2;
  uint32_t caps3;
  uint32_t caps4;
  uint32_t reserved2;
};
static_assert(sizeof(DDSHeader) == 124);

// The host format of a file's texels and where they start.
struct DDSLayout {
  WGPUTextureFormat format;
  uint64_t dataOffset;
};

// Creates the directory and its parents; an existing one is no error.
bool ensure_directory(const std::filesystem::path& path);
// Creates the parent directories, then writes (truncating) all bytes.
bool write_binary_file(const std::filesystem::path& path, ArrayRef<uint8_t> bytes);
// The whole file in a zero-filled owned buffer; empty when the file is
// missing, unreadable, empty or cannot be held in memory.
std::optional<ByteBuffer> read_binary_file(const std::filesystem::path& path);

// Header size 124, pixel-format size 32, non-zero sides, neither a cube map
// nor a volume.
bool validate_dds_header(const DDSHeader& header);
// The DXGI formats read from "DX10" files.
std::optional<WGPUTextureFormat> resolve_dx10_format(uint32_t dxgiFormat);
// The host format and data offset of a file's pixel format; a "DX10" file
// must also be a single 2-D texture.
std::optional<DDSLayout> resolve_dds_layout(ArrayRef<uint8_t> bytes, const DDSHeader& header);

// The top mip level of a DDS file in memory.
std::optional<ConvertedTexture> parse_dds_bytes(ArrayRef<uint8_t> bytes);
std::optional<ConvertedTexture> load_dds_file(const std::filesystem::path& path);

// A 128-byte RGBA8 header followed by the texels unchanged.
ByteBuffer encode_rgba8_dds(uint32_t width, uint32_t height, ArrayRef<uint8_t> rgba);
bool write_rgba8_dds(const std::filesystem::path& path, uint32_t width, uint32_t height, ArrayRef<uint8_t> rgba);

}  // namespace easel::gfx::dds
