/*
 * Reads and writes DDS texture files holding one 2D image. Loading takes the file into memory
 * whole, checks the header, resolves format and offset of the texels and copies the first mip
 * level into a buffer of its own; whatever does not fit yields an empty optional. Writing builds
 * an uncompressed RGBA8 file in memory and stores it. The parser works on bytes alone, so it
 * serves data that did not come from a file.
 */
#include "easel/gfx/dds.h"

#include "easel/gfx/texture.h"

#include <bit>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <system_error>

namespace easel::gfx::dds {
namespace {

// The file's words are little-endian and so is every host we build for:
// headers are copied as they are.
static_assert(std::endian::native == std::endian::little);

constexpr uint32_t kMagic = 0x20534444;  // "DDS "
constexpr uint64_t kHeaderBytes = 4 + sizeof(DDSHeader);
constexpr uint64_t kDX10HeaderBytes = 20;
constexpr uint32_t kPixelFormatFourCC = 0x4;
constexpr uint32_t kPixelFormatRGB = 0x40;
constexpr uint32_t kPixelFormatAlphaPixels = 0x1;
constexpr uint32_t kCaps2CubeMap = 0x200;
constexpr uint32_t kCaps2Volume = 0x200000;
constexpr uint32_t kDX10Texture2D = 3;

// Puts the first character in the lowest byte, as the header's word reads on a little-endian host:
// "DXT1" becomes 0x31545844. Going through uint8_t keeps a negative char from smearing its sign
// over the upper bits.
constexpr uint32_t four_cc(const char (&text)[5]) {
  return static_cast<uint32_t>(static_cast<uint8_t>(text[0])) |
         static_cast<uint32_t>(static_cast<uint8_t>(text[1])) << 8 |
         static_cast<uint32_t>(static_cast<uint8_t>(text[2])) << 16 |
         static_cast<uint32_t>(static_cast<uint8_t>(text[3])) << 24;
}

// Follows the 128 bytes of magic and header in "DX10" files.
struct DX10Header {
  uint32_t dxgiFormat;
  uint32_t resourceDimension;
  uint32_t miscFlag;
  uint32_t arraySize;
  uint32_t miscFlags2;
};
static_assert(sizeof(DX10Header) == kDX10HeaderBytes);

// Zero-filled and owned; empty when it cannot be allocated.
std::optional<ByteBuffer> zeroed_buffer(uint64_t size) {
  // calloc may answer a size of 0 with either null or a pointer, so 0 is refused here; the second
  // test matters where size_t is narrower than 64 bits.
  if (size == 0 || size > SIZE_MAX) {
    return std::nullopt;
  }
  auto* bytes = static_cast<uint8_t*>(std::calloc(static_cast<size_t>(size), 1));
  if (bytes == nullptr) {
    return std::nullopt;
  }
  return ByteBuffer::adopt(bytes, size);
}

}  // namespace

bool ensure_directory(const std::filesystem::path& path) {
  std::error_code error;
  std::filesystem::create_directories(path, error);
  // create_directories returns false for a directory that already exists, so the error code
  // decides and not the return value.
  return !error;
}

bool write_binary_file(const std::filesystem::path& path, ArrayRef<uint8_t> bytes) {
  // A bare file name has no parent to create.
  if (path.has_parent_path() && !ensure_directory(path.parent_path())) {
    return false;
  }
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  if (!file) {
    return false;
  }
  file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return file.good();
}

std::optional<ByteBuffer> read_binary_file(const std::filesystem::path& path) {
  // A directory opens as a stream too, with a meaningless size.
  std::error_code error;
  if (!std::filesystem::is_regular_file(path, error)) {
    return std::nullopt;
  }
  // Opened at the end, so tellg() gives the size; it is -1 on failure and 0 for an empty file, and
  // both are refused below.
  std::ifstream file(path, std::ios::binary | std::ios::ate);
  if (!file) {
    return std::nullopt;
  }
  const std::streamoff size = file.tellg();
  if (size <= 0) {
    return std::nullopt;
  }
  std::optional<ByteBuffer> buffer = zeroed_buffer(static_cast<uint64_t>(size));
  if (!buffer) {
    return std::nullopt;
  }
  file.seekg(0, std::ios::beg);
  // Fails on a short read too, for example when the file shrank after its size was taken.
  if (!file.read(reinterpret_cast<char*>(buffer->data()), size)) {
    return std::nullopt;
  }
  return buffer;
}

// Both size fields must hold their fixed values. Cube maps and volumes are refused because the
// loader takes a single 2D surface.
bool validate_dds_header(const DDSHeader& header) {
  return header.size == sizeof(DDSHeader) && header.pfSize == 32 && header.width != 0 && header.height != 0 &&
         (header.caps2 & (kCaps2CubeMap | kCaps2Volume)) == 0;
}

std::optional<WGPUTextureFormat> resolve_dx10_format(uint32_t dxgiFormat) {
  switch (dxgiFormat) {
    case 28:  // R8G8B8A8_UNORM
      return WGPUTextureFormat_RGBA8Unorm;
    case 71:  // BC1_UNORM
      return WGPUTextureFormat_BC1RGBAUnorm;
    case 77:  // BC3_UNORM
      return WGPUTextureFormat_BC3RGBAUnorm;
    case 83:  // BC5_UNORM
      return WGPUTextureFormat_BC5RGUnorm;
    case 87:  // B8G8R8A8_UNORM
      return WGPUTextureFormat_BGRA8Unorm;
    case 98:  // BC7_UNORM
      return WGPUTextureFormat_BC7RGBAUnorm;
    // sRGB variants end here too, such as 29 beside 28; they are not mapped to their linear
    // counterparts.
    default:
      return std::nullopt;
  }
}

std::optional<DDSLayout> resolve_dds_layout(ArrayRef<uint8_t> bytes, const DDSHeader& header) {
  // A four-character code takes precedence: once the flag is set, an unknown code is refused
  // without looking at the colour masks.
  if ((header.pfFlags & kPixelFormatFourCC) != 0) {
    switch (header.fourCC) {
      case four_cc("DXT1"):
        return DDSLayout{WGPUTextureFormat_BC1RGBAUnorm, kHeaderBytes};
      case four_cc("DXT5"):
        return DDSLayout{WGPUTextureFormat_BC3RGBAUnorm, kHeaderBytes};
      case four_cc("ATI2"):
        return DDSLayout{WGPUTextureFormat_BC5RGUnorm, kHeaderBytes};
      case four_cc("DX10"): {
        // The extension ends at byte 148 (128 + 20); a shorter file would be read past its end by
        // the copy below.
        if (bytes.size() < kHeaderBytes + kDX10HeaderBytes) {
          return std::nullopt;
        }
        DX10Header dx10;
        std::memcpy(&dx10, bytes.data() + kHeaderBytes, sizeof(dx10));
        if (dx10.resourceDimension != kDX10Texture2D || dx10.arraySize != 1) {
          return std::nullopt;
        }
        const std::optional<WGPUTextureFormat> format = resolve_dx10_format(dx10.dxgiFormat);
        if (!format) {
          return std::nullopt;
        }
        return DDSLayout{*format, kHeaderBytes + kDX10HeaderBytes};
      }
      default:
        return std::nullopt;
    }
  }
  if ((header.pfFlags & kPixelFormatRGB) == 0 || header.rgbBitCount != 32) {
    return std::nullopt;
  }
  // The masks apply to little-endian words, so red in 0x000000FF is the first byte in memory:
  // RGBA. The next test has blue there: BGRA. All four masks must match, so a file with an alpha
  // mask of 0 is refused.
  if (header.rBitMask == 0x000000FF && header.gBitMask == 0x0000FF00 && header.bBitMask == 0x00FF0000 &&
      header.aBitMask == 0xFF000000) {
    return DDSLayout{WGPUTextureFormat_RGBA8Unorm, kHeaderBytes};
  }
  if (header.rBitMask == 0x00FF0000 && header.gBitMask == 0x0000FF00 && header.bBitMask == 0x000000FF &&
      header.aBitMask == 0xFF000000) {
    return DDSLayout{WGPUTextureFormat_BGRA8Unorm, kHeaderBytes};
  }
  return std::nullopt;
}

std::optional<ConvertedTexture> parse_dds_bytes(ArrayRef<uint8_t> bytes) {
  if (bytes.size() < kHeaderBytes) {
    return std::nullopt;
  }
  uint32_t magic = 0;
  std::memcpy(&magic, bytes.data(), sizeof(magic));
  DDSHeader header;
  std::memcpy(&header, bytes.data() + 4, sizeof(header));
  if (magic != kMagic || !validate_dds_header(header)) {
    return std::nullopt;
  }
  // Sides the device cannot take would only fail later, and they are what
  // lets a header's size arithmetic run away.
  const uint32_t maxSide = max_texture_dimension();
  if (header.width > maxSide || header.height > maxSide) {
    return std::nullopt;
  }
  const std::optional<DDSLayout> layout = resolve_dds_layout(bytes, header);
  if (!layout) {
    return std::nullopt;
  }
  // Saturates instead of wrapping, so an impossible size never fits.
  const uint64_t size = calc_texture_size(layout->format, header.width, header.height, 1);
  // The offset is tested first so that the subtraction cannot wrap. A 2 x 2 RGBA8 image needs 16
  // bytes from offset 128: a file of 144 bytes passes and one of 143 does not. Further bytes, such
  // as smaller mip levels, are ignored.
  if (size == 0 || layout->dataOffset > bytes.size() || size > bytes.size() - layout->dataOffset) {
    return std::nullopt;
  }
  std::optional<ByteBuffer> texels = zeroed_buffer(size);
  if (!texels) {
    return std::nullopt;
  }
  std::memcpy(texels->data(), bytes.data() + layout->dataOffset, size);
  ConvertedTexture result;
  result.format = layout->format;
  result.width = header.width;
  result.height = header.height;
  result.mipCount = 1;
  result.data = std::move(*texels);
  return result;
}

std::optional<ConvertedTexture> load_dds_file(const std::filesystem::path& path) {
  const std::optional<ByteBuffer> bytes = read_binary_file(path);
  if (!bytes) {
    return std::nullopt;
  }
  return parse_dds_bytes({bytes->data(), bytes->size()});
}

// Rows are tightly packed: a width of 64 gives a pitch of 256. The file's length follows
// rgba.size(), not the dimensions, so the caller passes exactly width * height * 4 bytes.
ByteBuffer encode_rgba8_dds(uint32_t width, uint32_t height, ArrayRef<uint8_t> rgba) {
  DDSHeader header{};
  header.size = sizeof(DDSHeader);
  header.flags = 0x100F;  // caps, height, width, pitch, pixel format
  header.height = height;
  header.width = width;
  header.pitchOrLinearSize = width * 4;
  header.depth = 0;
  header.mipMapCount = 1;
  header.pfSize = 32;
  header.pfFlags = kPixelFormatAlphaPixels | kPixelFormatRGB;
  header.fourCC = 0;
  header.rgbBitCount = 32;
  header.rBitMask = 0x000000FF;
  header.gBitMask = 0x0000FF00;
  header.bBitMask = 0x00FF0000;
  header.aBitMask = 0xFF000000;
  header.caps = 0x1000;  // texture
  ByteBuffer file;
  file.append_zeroes(kHeaderBytes + rgba.size());
  std::memcpy(file.data(), &kMagic, sizeof(kMagic));
  std::memcpy(file.data() + 4, &header, sizeof(header));
  if (!rgba.empty()) {
    std::memcpy(file.data() + kHeaderBytes, rgba.data(), rgba.size());
  }
  return file;
}

bool write_rgba8_dds(const std::filesystem::path& path, uint32_t width, uint32_t height, ArrayRef<uint8_t> rgba) {
  const ByteBuffer file = encode_rgba8_dds(width, height, rgba);
  return write_binary_file(path, {file.data(), file.size()});
}

}  // namespace easel::gfx::dds
