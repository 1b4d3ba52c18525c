// The sampler of a GX texture map from any sampler words a game can load:
// mode 0, mode 1 and image 0, the stored size and format, the texture's mip
// count and its two mip flags, and the configured anisotropy. Each record
// must either end in the designed fatal error of a wrap field of 3 (caught
// through the fatal path's test seam), or give a descriptor that WebGPU
// accepts, by a CPU mirror of its sampler rules: known address and filter
// modes, LOD clamps finite with 0 <= min <= max, anisotropy at least 1 and
// above 1 only with every filter linear, no compare function.
//
// One record (24 bytes, little-endian): mode0, mode1, image0 (u32); stored
// width and height (u16, 0 = from image 0); format byte (0xFF = from image
// 0, else the low nibble); mip count (u8); flags (u8: bit 0 has a texture,
// bit 1 arbitrary mips, bit 2 replacement); anisotropy (u16); four spare
// bytes.
#include "easel/config.h"
#include "easel/gfx/texture_ref.h"
#include "easel/log.h"
#include "easel/webgpu/gpu.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string_view>

namespace {

struct DesignedFatal {};

void discard_log(EaselLogLevel, const char*, const char*, uint32_t) {}
void throw_designed_fatal(const char*, std::string_view message) {
  if (message != "invalid wrap mode 3") {
    std::abort();
  }
  throw DesignedFatal{};
}

struct Record {
  uint32_t mode0;
  uint32_t mode1;
  uint32_t image0;
  uint16_t width;
  uint16_t height;
  uint8_t format;
  uint8_t mipCount;
  uint8_t flags;
  uint8_t spare0;
  uint16_t anisotropy;
  uint8_t spare[2];
};
static_assert(sizeof(Record) == 24);

bool known_address(WGPUAddressMode mode) {
  return mode == WGPUAddressMode_ClampToEdge || mode == WGPUAddressMode_Repeat ||
         mode == WGPUAddressMode_MirrorRepeat;
}
bool known_filter(WGPUFilterMode mode) { return mode == WGPUFilterMode_Nearest || mode == WGPUFilterMode_Linear; }

// What WebGPU's device checks of a sampler descriptor.
bool webgpu_accepts(const WGPUSamplerDescriptor& d) {
  if (!known_address(d.addressModeU) || !known_address(d.addressModeV) || !known_address(d.addressModeW)) {
    return false;
  }
  if (!known_filter(d.magFilter) || !known_filter(d.minFilter)) {
    return false;
  }
  if (d.mipmapFilter != WGPUMipmapFilterMode_Undefined && d.mipmapFilter != WGPUMipmapFilterMode_Nearest &&
      d.mipmapFilter != WGPUMipmapFilterMode_Linear) {
    return false;
  }
  if (!std::isfinite(d.lodMinClamp) || !std::isfinite(d.lodMaxClamp) || d.lodMinClamp < 0.0f ||
      d.lodMaxClamp < d.lodMinClamp) {
    return false;
  }
  if (d.maxAnisotropy < 1) {
    return false;
  }
  if (d.maxAnisotropy > 1 && (d.magFilter != WGPUFilterMode_Linear || d.minFilter != WGPUFilterMode_Linear ||
                              d.mipmapFilter != WGPUMipmapFilterMode_Linear)) {
    return false;
  }
  return d.compare == WGPUCompareFunction_Undefined;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  easel::g_config.logCallback = discard_log;
  easel::set_fatal_handler_for_testing(throw_designed_fatal);
  for (size_t at = 0; at + sizeof(Record) <= size; at += sizeof(Record)) {
    Record r;
    std::memcpy(&r, data + at, sizeof(r));
    easel::webgpu::g_graphicsConfig.textureAnisotropy = r.anisotropy;
    easel::gfx::TextureBind bind;
    bind.texObj.mode0 = r.mode0;
    bind.texObj.mode1 = r.mode1;
    bind.texObj.image0 = r.image0;
    bind.texObj.width = r.width;
    bind.texObj.height = r.height;
    bind.texObj.format = r.format == 0xFF ? static_cast<GXTexFmt>(0xFFFFFFFFu) : static_cast<GXTexFmt>(r.format & 0xF);
    if ((r.flags & 1) != 0) {
      auto texture = std::make_shared<easel::gfx::TextureRef>();
      texture->mipCount = r.mipCount;
      texture->hasArbitraryMips = (r.flags & 2) != 0;
      texture->isReplacement = (r.flags & 4) != 0;
      bind.texture = std::move(texture);
    }
    const bool wrapThree = (r.mode0 & 3) == 3 || (r.mode0 >> 2 & 3) == 3;
    try {
      const WGPUSamplerDescriptor descriptor = bind.get_descriptor();
      if (wrapThree || !webgpu_accepts(descriptor)) {
        std::abort();
      }
    } catch (const DesignedFatal&) {
      if (!wrapThree) {
        std::abort();
      }
    }
  }
  return 0;
}
