// A DDS file as a mod may ship it: whatever its bytes, the reader refuses it
// or loads exactly the top level its header describes, never reading past
// the file (an allocation of exactly its size).
#include "easel/config.h"
#include "easel/gfx/dds.h"
#include "easel/gfx/texture.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <vector>

using namespace easel::gfx;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  easel::g_config.logLevel = EASEL_LOG_FATAL;
  const std::vector<uint8_t> file(data, data + size);
  const std::optional<ConvertedTexture> image = dds::parse_dds_bytes(file);
  if (!image) {
    return 0;
  }
  if (image->width == 0 || image->height == 0 || image->width > max_texture_dimension() ||
      image->height > max_texture_dimension() || image->mipCount != 1 ||
      image->data.size() != calc_texture_size(image->format, image->width, image->height, 1)) {
    __builtin_trap();
  }
  // What loads as RGBA8 writes back as a file that loads the same.
  if (image->format == WGPUTextureFormat_RGBA8Unorm) {
    const easel::ByteBuffer written =
        dds::encode_rgba8_dds(image->width, image->height, {image->data.data(), image->data.size()});
    const std::optional<ConvertedTexture> again = dds::parse_dds_bytes({written.data(), written.size()});
    if (!again || again->data.size() != image->data.size() ||
        std::memcmp(again->data.data(), image->data.data(), image->data.size()) != 0) {
      __builtin_trap();
    }
  }
  return 0;
}
