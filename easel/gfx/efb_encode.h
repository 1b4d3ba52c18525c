// The EFB copy encoder: read-back copy texels (8-bit RGBA in host memory)
// into the bytes the console keeps a texture copy in: tiled in fixed-size
// blocks, big-endian, packed per format. The conversion passes have already
// put each format's values into the texels' channels (intensity, quantised
// values, selected channels, depth bytes); the encoder only resamples to the
// copy's size, picks bytes and packs bits.
//
// Three free functions without state: any thread may call them. They
// allocate nothing and use integer arithmetic only, because the readback
// calls them from buffer-map callbacks while holding its mutex.
#pragma once

#include "easel/gx/gx_api.h"

#include <cstdint>

namespace easel::gfx::efb_ram {

// Where red and blue sit in a read-back texel; green is byte 1 and alpha
// byte 3 in both orders.
enum class HostPixelOrder : uint8_t {
  RGBA = 0,  // red in byte 0, blue in byte 2
  BGRA = 1,  // blue in byte 0, red in byte 2
};

// Whether the encoder has a layout for the format: the intensity, colour
// and single-channel copy formats, GX_TF_Z16 and GX_TF_Z24X8. Z8, the
// paletted and compressed formats, YUVA8 and the other depth copy formats
// are refused.
bool supports_format(GXTexFmt format);

// Bytes of a width x height copy in whole blocks; 0 for an unsupported
// format or an empty side. Saturates at UINT64_MAX rather than wrapping, so
// no destination is ever large enough for a size that cannot exist.
uint64_t encoded_size(GXTexFmt format, uint32_t width, uint32_t height);

// Writes exactly encoded_size(format, width, height) bytes at dest and
// returns true, or writes nothing and returns false: when that size is 0,
// a pointer is null, the source has no texels, its stride is shorter than a
// row (sourceWidth x 4), dest is smaller than the encoded size, or the
// pixel order is neither RGBA nor BGRA. The copy samples the source
// (sourceHeight rows, sourceStride bytes apart) nearest-neighbour at texel
// centres; texels of partial blocks beyond the copy repeat its last column
// and row.
bool encode(uint8_t* dest, uint64_t destSize, GXTexFmt format, uint32_t width, uint32_t height,
            const uint8_t* source, uint32_t sourceWidth, uint32_t sourceHeight, uint32_t sourceStride,
            HostPixelOrder order);

}  // namespace easel::gfx::efb_ram
