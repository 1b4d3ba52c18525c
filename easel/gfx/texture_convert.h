// GX texture data to host texels on the CPU. The console stores textures
// tiled, big-endian, 4 to 32 bits per texel, some colour-indexed through a
// separate palette and one block-compressed; the GPU samples none of these,
// so every GX texture becomes 8-bit RGBA texels, or 16-bit palette indices
// (R16Sint) for C4, C8 and C14X2, before it is uploaded.
//
// The functions keep no state and may run on any thread. Bad dimensions, too
// little data and size arithmetic that would overflow are warnings on
// "easel::gfx" and give the empty result (nothing is read past the given
// byte count); a format without a rule is a fatal error.
#pragma once

#include "easel/common.h"
#include "easel/gx/gx_api.h"

#include <cstdint>

namespace easel::gfx {

// The greatest mip count of a width x height texture: 1 + floor(log2(max
// side)), and 1 when both sides are at most 1.
uint32_t max_mip_count(uint32_t width, uint32_t height);

// All mip levels of one GX texture. A mip count of 0 is taken as 1 and one
// above the greatest is clamped, with a warning. GX_TF_RGBA8_PC is already
// in host form: after its size checks it gives the empty result.
ConvertedTexture convert_texture(GXTexFmt format, uint32_t width, uint32_t height, uint32_t mipCount,
                                 ArrayRef<uint8_t> data);

// A palette of entryCount big-endian 16-bit entries as a one-row RGBA8
// image. format is the texture format whose texel rule the entries follow
// (GX_TF_IA8, GX_TF_RGB565 or GX_TF_RGB5A3).
ConvertedTexture convert_tlut(GXTexFmt format, uint32_t entryCount, ArrayRef<uint8_t> data);

// The texture format of a palette format's entries (format + 3).
GXTexFmt tlut_texture_format(GXTlutFmt format);

// A colour-indexed texture expanded through its palette into RGBA8. An
// index at or past the entry count gives a transparent black texel.
ConvertedTexture convert_texture_palette(GXTexFmt format, uint32_t width, uint32_t height, uint32_t mipCount,
                                         ArrayRef<uint8_t> data, GXTlutFmt tlutFormat, uint16_t entryCount,
                                         ArrayRef<uint8_t> tlutData);

// Whether the mip levels of an RGBA8 chain are independent images rather
// than box downscales of level 0 (mean error over the levels above 15 per
// cent of the byte range). Warnings give false.
bool arb_mip_check(uint32_t width, uint32_t height, uint32_t mipCount, ArrayRef<uint8_t> rgba);

}  // namespace easel::gfx
