// The size of a texture's data in the console's tiled layout (or in the
// renderer's linear host formats), with or without its mipmap chain. The
// EFB copies, the texture caches and the command processor's range checks
// ask it how many bytes a texture occupies.
#pragma once

#include "easel/gx/gx_api.h"

#include <cstdint>

// Bytes of width x height texels of format, plus up to maxLod further
// levels when mipmap is set (stopping after the first 1 x 1 level).
// Formats without a tile shape count as 1 x 1 tiles of 32 bytes. A size
// beyond 32 bits gives UINT32_MAX.
uint32_t GXGetTexBufferSize(uint16_t width, uint16_t height, uint32_t format, bool mipmap, uint8_t maxLod);

namespace easel::gx {

// The same rule for 32-bit sizes taken from untrusted records, in 64 bits;
// a sum too large for 64 bits saturates at UINT64_MAX.
uint64_t tex_buffer_bytes(uint32_t width, uint32_t height, uint32_t format, bool mipmap, uint32_t maxLod);

}  // namespace easel::gx
