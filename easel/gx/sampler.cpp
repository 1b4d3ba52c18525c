// The sampler of one GX texture map, from its texture object's sampler
// words and its texture's mip traits.
#include "easel/gfx/texture_ref.h"
#include "easel/log.h"
#include "easel/webgpu/gpu.h"

#include <array>

namespace easel::gfx {
namespace {

const Module Log{"easel::gx"};

// One row of the lookup from a GX minification filter to the two separate WebGPU settings, since
// WebGPU splits filtering within a level from filtering between levels.
struct MinFilter {
  WGPUFilterMode min;
  WGPUMipmapFilterMode mipmap;  // Undefined: no mipmapping
};

// The hardware's minification field (mode-0 bits 5-7) names a GX filter.
constexpr std::array<uint32_t, 8> kGxFilterOfField{0, 2, 4, 0, 1, 3, 5, 0};
// Indexed by the GX filter number, not by the raw field. Field 6, for example, maps to filter 5,
// which is linear within a level and linear between levels.
constexpr std::array<MinFilter, 6> kMinFilters{{
    {WGPUFilterMode_Nearest, WGPUMipmapFilterMode_Undefined},
    {WGPUFilterMode_Linear, WGPUMipmapFilterMode_Undefined},
    {WGPUFilterMode_Nearest, WGPUMipmapFilterMode_Nearest},
    {WGPUFilterMode_Linear, WGPUMipmapFilterMode_Nearest},
    {WGPUFilterMode_Nearest, WGPUMipmapFilterMode_Linear},
    {WGPUFilterMode_Linear, WGPUMipmapFilterMode_Linear},
}};

// Relies on WebGPU numbering clamp, repeat and mirror consecutively, in the hardware's order, so 1
// becomes Repeat. The callers mask to two bits, which leaves 3 as the one value to reject.
WGPUAddressMode address_mode(uint32_t wrap) {
  if (wrap == 3) {
    Log.fatal("invalid wrap mode {}", wrap);
  }
  // Clamp, repeat, mirror.
  return static_cast<WGPUAddressMode>(WGPUAddressMode_ClampToEdge + wrap);
}

}  // namespace

WGPUSamplerDescriptor TextureBind::get_descriptor() const {
  const uint32_t m0 = texObj.mode0;
  const uint32_t m1 = texObj.mode1;
  WGPUSamplerDescriptor descriptor{};
  descriptor.label = webgpu::string_view("Generated Filtering Sampler");
  descriptor.addressModeU = address_mode(m0 & 3);
  descriptor.addressModeV = address_mode(m0 >> 2 & 3);
  descriptor.addressModeW = WGPUAddressMode_Repeat;
  descriptor.magFilter = (m0 & 0x10) != 0 ? WGPUFilterMode_Linear : WGPUFilterMode_Nearest;
  const uint32_t gxFilter = kGxFilterOfField[m0 >> 5 & 7];
  descriptor.minFilter = kMinFilters[gxFilter].min;
  descriptor.mipmapFilter = kMinFilters[gxFilter].mipmap;

  // Frame-buffer-sized RGBA8 textures are EFB copies drawn back at another
  // scale: sampled nearest they would show the render scale's pixels.
  if (texObj.derived_width() == 640 && texObj.derived_height() >= 448 && texObj.derived_format() == GX_TF_RGBA8 &&
      descriptor.magFilter == WGPUFilterMode_Nearest) {
    // Only the filters within a level change here; the mipmap filter keeps the texture object's
    // choice and still selects the LOD branch below.
    descriptor.magFilter = WGPUFilterMode_Linear;
    descriptor.minFilter = WGPUFilterMode_Linear;
  }

  // Both flags are false without a texture, so the replacement branch may dereference it.
  const bool replacement = texture && texture->isReplacement;
  const bool arbitraryMips = texture && texture->hasArbitraryMips;
  if (replacement) {
    // A replacement ignores the texture object's minification and LOD words, because its own mip
    // chain sets the range: 5 levels give 0 to 4.
    descriptor.minFilter = WGPUFilterMode_Linear;
    descriptor.mipmapFilter = WGPUMipmapFilterMode_Linear;
    descriptor.lodMinClamp = 0.0f;
    descriptor.lodMaxClamp = texture->mipCount == 0 ? 0.0f : static_cast<float>(texture->mipCount - 1);
  } else if (descriptor.mipmapFilter != WGPUMipmapFilterMode_Undefined) {
    // Both LOD bounds are bytes with four fraction bits, so 0x28 (40) means level 2.5.
    descriptor.lodMinClamp = static_cast<float>(m1 & 0xFF) / 16.0f;
    descriptor.lodMaxClamp = static_cast<float>(m1 >> 8 & 0xFF) / 16.0f;
    // WebGPU refuses a minimum above the maximum; the minimum wins.
    if (descriptor.lodMinClamp > descriptor.lodMaxClamp) {
      descriptor.lodMaxClamp = descriptor.lodMinClamp;
    }
    if (arbitraryMips) {
      descriptor.mipmapFilter = WGPUMipmapFilterMode_Linear;
    }
  } else {
    // Without mipmapping the range collapses to the base level, whatever LOD words the object
    // holds.
    descriptor.lodMinClamp = 0.0f;
    descriptor.lodMaxClamp = 0.0f;
  }

  const uint32_t configured = webgpu::g_graphicsConfig.textureAnisotropy;
  // WebGPU accepts anisotropy above 1 only when all three filters are linear. This is tested after
  // the overrides above, so a replacement can qualify where the object's own filters would not.
  const bool allLinear = descriptor.magFilter == WGPUFilterMode_Linear &&
                         descriptor.minFilter == WGPUFilterMode_Linear &&
                         descriptor.mipmapFilter == WGPUMipmapFilterMode_Linear;
  uint32_t anisotropy = 1;
  switch (m0 >> 19 & 3) {
    case 1:
      // Field 1 asks for half the configured level: 16 gives 8, while 2 would give 1 and so stays
      // off.
      anisotropy = configured / 2 >= 2 && allLinear ? configured / 2 : 1;
      break;
    case 2:
      anisotropy = configured >= 2 && allLinear ? configured : 1;
      break;
    default:
      break;
  }
  descriptor.maxAnisotropy = static_cast<uint16_t>(anisotropy);
  descriptor.compare = WGPUCompareFunction_Undefined;
  return descriptor;
}

}  // namespace easel::gfx
