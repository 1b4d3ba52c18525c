// The console SDK's GX records and enumerations as the renderer holds them,
// with the SDK's names and numeric values. The GX API (texture objects,
// vertex formats, copies) extends this header; the GX state record and the
// texture caches read it.
//
// Enumerations have a fixed 32-bit underlying type: the GX state stores and
// hashes the SDK's numbers, and any number a guest writes is representable.
#pragma once

#include <cstdint>

enum GXPrimitive : uint32_t {
  GX_QUADS = 0x80,
  GX_TRIANGLES = 0x90,
  GX_TRIANGLESTRIP = 0x98,
  GX_TRIANGLEFAN = 0xA0,
  GX_LINES = 0xA8,
  GX_LINESTRIP = 0xB0,
  GX_POINTS = 0xB8,
};

enum GXVtxFmt : uint32_t {
  GX_VTXFMT0 = 0,
  GX_VTXFMT1,
  GX_VTXFMT2,
  GX_VTXFMT3,
  GX_VTXFMT4,
  GX_VTXFMT5,
  GX_VTXFMT6,
  GX_VTXFMT7,
  GX_MAX_VTXFMT,
};

enum GXAttr : uint32_t {
  GX_VA_PNMTXIDX = 0,
  GX_VA_TEX0MTXIDX,
  GX_VA_TEX1MTXIDX,
  GX_VA_TEX2MTXIDX,
  GX_VA_TEX3MTXIDX,
  GX_VA_TEX4MTXIDX,
  GX_VA_TEX5MTXIDX,
  GX_VA_TEX6MTXIDX,
  GX_VA_TEX7MTXIDX,
  GX_VA_POS = 9,
  GX_VA_NRM,
  GX_VA_CLR0,
  GX_VA_CLR1,
  GX_VA_TEX0,
  GX_VA_TEX1,
  GX_VA_TEX2,
  GX_VA_TEX3,
  GX_VA_TEX4,
  GX_VA_TEX5,
  GX_VA_TEX6,
  GX_VA_TEX7,
  GX_POS_MTX_ARRAY = 21,
  GX_NRM_MTX_ARRAY,
  GX_TEX_MTX_ARRAY,
  GX_LIGHT_ARRAY,
  GX_VA_NBT,
  GX_VA_MAX_ATTR,
  GX_VA_NULL = 0xFF,
};

enum GXAttrType : uint32_t {
  GX_NONE = 0,
  GX_DIRECT = 1,
  GX_INDEX8 = 2,
  GX_INDEX16 = 3,
};

// One value names a different count per attribute kind.
enum GXCompCnt : uint32_t {
  GX_POS_XY = 0,
  GX_POS_XYZ = 1,
  GX_NRM_XYZ = 0,
  GX_NRM_NBT = 1,
  GX_NRM_NBT3 = 2,
  GX_CLR_RGB = 0,
  GX_CLR_RGBA = 1,
  GX_TEX_S = 0,
  GX_TEX_ST = 1,
};

// Number types for positions, normals and texture coordinates; packed
// colour layouts for the two colour attributes.
enum GXCompType : uint32_t {
  GX_U8 = 0,
  GX_S8 = 1,
  GX_U16 = 2,
  GX_S16 = 3,
  GX_F32 = 4,
  GX_RGB565 = 0,
  GX_RGB8 = 1,
  GX_RGBX8 = 2,
  GX_RGBA4 = 3,
  GX_RGBA6 = 4,
  GX_RGBA8 = 5,
};

// Texture and copy formats. 0x41 and 0x46 are the renderer's own host
// formats (plain rows of bytes), beside the console's.
enum GXTexFmt : uint32_t {
  GX_TF_I4 = 0x0,
  GX_TF_I8 = 0x1,
  GX_TF_IA4 = 0x2,
  GX_TF_IA8 = 0x3,
  GX_TF_RGB565 = 0x4,
  GX_TF_RGB5A3 = 0x5,
  GX_TF_RGBA8 = 0x6,
  GX_TF_C4 = 0x8,
  GX_TF_C8 = 0x9,
  GX_TF_C14X2 = 0xA,
  GX_TF_CMPR = 0xE,
  GX_TF_Z8 = 0x11,
  GX_TF_Z16 = 0x13,
  GX_TF_Z24X8 = 0x16,
  GX_CTF_R4 = 0x20,
  GX_CTF_RA4 = 0x22,
  GX_CTF_RA8 = 0x23,
  GX_CTF_YUVA8 = 0x26,
  GX_CTF_A8 = 0x27,
  GX_CTF_R8 = 0x28,
  GX_CTF_G8 = 0x29,
  GX_CTF_B8 = 0x2A,
  GX_CTF_RG8 = 0x2B,
  GX_CTF_GB8 = 0x2C,
  GX_CTF_Z4 = 0x30,
  GX_CTF_Z8M = 0x39,
  GX_CTF_Z8L = 0x3A,
  GX_CTF_Z16L = 0x3C,
  GX_TF_R8_PC = 0x41,
  GX_TF_RGBA8_PC = 0x46,
};

enum GXTlutFmt : uint32_t {
  GX_TL_IA8 = 0,
  GX_TL_RGB565 = 1,
  GX_TL_RGB5A3 = 2,
};

enum GXTexMapID : uint32_t {
  GX_TEXMAP0 = 0,
  GX_TEXMAP1,
  GX_TEXMAP2,
  GX_TEXMAP3,
  GX_TEXMAP4,
  GX_TEXMAP5,
  GX_TEXMAP6,
  GX_TEXMAP7,
  GX_MAX_TEXMAP,
  GX_TEXMAP_NULL = 0xFF,
};

// The renderer's texture object. Besides the console's register words it
// carries the host address, size and format of its texels, a process-wide
// id and a data generation, by which the texture caches key their textures.
// Filled by the GX API's texture-object functions; copied whole into the GX
// state when a texture map is loaded.
struct GXTexObj {
  // Sampler word: wrap S bits 0-1, wrap T 2-3, linear magnification bit 4,
  // minification filter 5-7, edge LOD off bit 8, LOD bias 9-16 (x32,
  // signed), maximum anisotropy 19-20, bias clamp 21; top byte the register
  // number once loaded.
  uint32_t mode0 = 0;
  // Minimum LOD bits 0-7, maximum LOD 8-15 (both x16).
  uint32_t mode1 = 0;
  // Width - 1 bits 0-9, height - 1 bits 10-19, format 20-23.
  uint32_t image0 = 0;
  uint32_t image3 = 0;
  void* userData = nullptr;
  // Host address of the texel data in guest memory; null when none.
  const void* data = nullptr;
  // 0 means: take it from image0.
  uint32_t width = 0;
  uint32_t height = 0;
  // 0xFFFFFFFF means: take it from image0.
  GXTexFmt format = GX_TF_I4;
  // TLUT slot for colour-indexed formats.
  uint32_t tlut = 0;
  // Process-wide id (from 1; 0 after the object was destroyed).
  uint32_t id = 0;
  // 1 after initialisation, +1 whenever the data pointer is set again.
  uint32_t generation = 0;
  // Bit 0 mipmapped, bit 1 direct colour, bit 7 evicted by the texture caches.
  uint8_t flags = 0;

  // Size and format as every reader of a loaded object takes them: the
  // stored value, or where that is 0 (format: 0xFFFFFFFF) the one packed into
  // image0. The packed sizes are taken modulo 1024, so a field of 1023 gives 0.
  uint32_t derived_width() const { return width != 0 ? width : (image0 + 1) & 0x3FF; }
  uint32_t derived_height() const { return height != 0 ? height : ((image0 >> 10) + 1) & 0x3FF; }
  GXTexFmt derived_format() const {
    return format != static_cast<GXTexFmt>(0xFFFFFFFFu) ? format : static_cast<GXTexFmt>((image0 >> 20) & 0xF);
  }
};

// The renderer's TLUT (palette) object, loaded into one of the GX state's
// twenty TLUT slots. Initialisation zeroes it first.
struct GXTlutObj {
  // Palette format in bits 10-11.
  uint32_t tlutWord = 0;
  // The load-TLUT register word.
  uint32_t loadWord = 0;
  uint16_t entries = 0;
  // Host address of the palette (entries x 2 bytes, big-endian).
  const void* data = nullptr;
  GXTlutFmt format = GX_TL_IA8;
  // The same id for the same data pointer, format and entry count.
  uint32_t id = 0;
  // 1 for a new identity, +1 whenever the palette bytes changed.
  uint32_t generation = 0;
  // Bit 7 evicted by the palette cache.
  uint8_t flags = 0;
};

inline constexpr GXTexFmt kGXTexFmtFromImage0 = static_cast<GXTexFmt>(0xFFFFFFFFu);
