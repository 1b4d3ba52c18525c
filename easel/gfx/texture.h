// GPU textures of the renderer: every texture that holds GX data, a
// palette, an EFB copy or a conversion result is made here and shared as a
// TextureRef. These functions fix each kind's host format, usage flags and
// labels (the view's label is the texture's followed by " view"), clamp mip
// counts, and lay out uploads: levels back to back, level 0 first, rows
// tightly packed, one queue write per level.
//
// They use the renderer's device and queue and run under its GPU mutex, on
// the thread that records or seals a frame.
#pragma once

#include "easel/common.h"
#include "easel/gfx/texture_ref.h"
#include "easel/webgpu/webgpu.h"

#include <cstdint>
#include <memory>
#include <string_view>

namespace easel::gfx {

// Texel blocks of a host format: 1 x 1 for plain formats, 4 x 4 for the
// block-compressed ones.
struct FormatInfo {
  uint32_t blockWidth;
  uint32_t blockHeight;
  uint32_t blockSize;  // bytes
};

// A format outside the renderer's upload formats is a fatal error.
FormatInfo format_info(WGPUTextureFormat format);

// Bytes of mip levels 0 to mipCount - 1 in whole blocks, as an upload or a
// file lays them out. Saturates at UINT64_MAX rather than wrapping, so a
// size that cannot exist never passes a "do we have enough bytes" check.
uint64_t calc_texture_size(WGPUTextureFormat format, uint32_t width, uint32_t height, uint32_t mipCount);

// The largest side of a 2-D texture on the device, 8192 before a device
// exists; image files with a larger side are refused.
uint32_t max_texture_dimension();

// The host format that textures of a GX format get: R16Sint palette indices
// for C4, C8 and C14X2, RGBA8Unorm for everything else (0xFFFFFFFF too).
WGPUTextureFormat host_format(uint32_t gxFormat);

// A sampled texture without data. gxFormat 0xFFFFFFFF means host bytes.
std::shared_ptr<TextureRef> new_dynamic_texture_2d(uint32_t width, uint32_t height, uint32_t mipCount,
                                                   uint32_t gxFormat, std::string_view label);

// A sampled texture filled from GX data (converted on the CPU) or host
// bytes. With tlut set the data is a palette and width its entry count. Data
// too short for a level stops the upload there, with a warning; later levels
// stay zero.
std::shared_ptr<TextureRef> new_static_texture_2d(uint32_t width, uint32_t height, uint32_t mipCount,
                                                  uint32_t gxFormat, ArrayRef<uint8_t> data, bool tlut,
                                                  std::string_view label);

// A render target in the renderer's colour format that records gxFormat.
std::shared_ptr<TextureRef> new_render_texture(uint32_t width, uint32_t height, uint32_t gxFormat,
                                               std::string_view label);

// A render target in the host format of gxFormat (conversion passes).
std::shared_ptr<TextureRef> new_conv_texture(uint32_t width, uint32_t height, uint32_t gxFormat,
                                             std::string_view label);

// Converts (unless the texture holds host bytes) and uploads every mip level
// of an existing texture; hasArbitraryMips follows the conversion.
void write_texture(TextureRef& ref, ArrayRef<uint8_t> data);

}  // namespace easel::gfx
