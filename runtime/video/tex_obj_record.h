// The guest's 32-byte texture-object record as the bridge reads and writes
// it, and the metadata decoded from it. All words big-endian:
//   0x00 mode word: wrap S 0-1, wrap T 2-3, linear magnification 4,
//        hardware minification code 5-7, edge LOD off 8, LOD bias 9-16
//        (signed 1/32 steps), maximum anisotropy 19-20, bias clamp 21
//   0x04 LOD word: minimum LOD x16 in 0-7, maximum LOD x16 in 8-15
//   0x08 image word: width - 1 in 0-9, height - 1 in 10-19, format & 15 in 20-23
//   0x0C address word: physical image address >> 5 in 0-23
//   0x10 user data, 0x14 format, 0x18 TLUT name (colour-index objects)
//   0x1C u16 load count, 0x1E u8 load format, 0x1F u8 flags (bit 0
//        mipmapped, bit 1 set by the direct-colour initialisation)
#pragma once

#include <array>
#include <cstdint>

// GXTexFilter (0 near ... 5 linear-mip-linear) to the record's hardware code.
inline constexpr std::array<uint32_t, 8> kGxToHwMinFilter = {0, 4, 1, 5, 2, 6, 0, 0};
// The record's 3-bit hardware code back to GXTexFilter.
inline constexpr std::array<uint32_t, 8> filterLut = {0, 2, 4, 0, 1, 3, 5, 0};

// Tile shape and load format by format & 15, for the load count and load
// format bytes.
struct TexObjTileInfo {
  uint8_t widthShift;
  uint8_t heightShift;
  uint8_t loadFormat;
};
inline constexpr std::array<TexObjTileInfo, 16> kTexObjTileTable = {{
    {3, 3, 1}, {3, 2, 2}, {3, 2, 2}, {2, 2, 2}, {2, 2, 2}, {2, 2, 2}, {2, 2, 3}, {2, 2, 2},
    {3, 3, 1}, {3, 2, 2}, {2, 2, 2}, {2, 2, 2}, {2, 2, 2}, {2, 2, 2}, {3, 3, 0}, {2, 2, 2},
}};

// GX_TF_I4 through GX_CTF_Z16L: the GXTexFmt values 0-6, 8-10, 14, 17, 19,
// 22, 32, 34, 35, 38-44, 48, 57, 58 and 60.
constexpr bool IsKnownTexFormat(uint32_t format) {
  return format <= 60 && ((0x16011FCD004A477Full >> format) & 1) != 0;
}
// C4, C8 and C14X2.
constexpr bool IsPaletteTexFormat(uint32_t format) { return format - 8 < 3; }

// Decoded texture-object metadata.
struct TexObjMeta {
  uint32_t dataAddress = 0;  // image address; canonical when set by an initialiser
  uint16_t width = 0;
  uint16_t height = 0;
  uint32_t format = 0;
  uint32_t wrapS = 0;
  uint32_t wrapT = 0;
  uint32_t tlutName = 0;
  uint32_t minFilter = 0;  // GXTexFilter
  uint32_t magFilter = 0;
  float minLod = 0.0f;
  float maxLod = 0.0f;
  float lodBias = 0.0f;
  uint32_t maxAnisotropy = 0;
  bool biasClamp = false;
  bool edgeLod = false;
  bool mipmapped = false;
  uint32_t userData = 0;  // guest pointer
  // The texels may differ from what the renderer last took: set by decoding,
  // by the initialisers and by guest writes over the data; cleared when a
  // load uploads them.
  bool dirty = false;

  // Address, width and height nonzero and the format known.
  bool Usable() const { return dataAddress != 0 && width != 0 && height != 0 && IsKnownTexFormat(format); }
};

// Whether both would build the same renderer object: every field but the
// data address and the dirty flag (floats compared as numbers).
bool SameTexObjConfiguration(const TexObjMeta& a, const TexObjMeta& b);

// Decodes the record at object. A record that cannot be read, or is not
// valid (flags bit 1 clear and either an unknown format or no address),
// decodes to all-zero metadata with dirty set. Takes no lock.
TexObjMeta ExtractTexObjMetaFromGuest(uint32_t object);

// Writes the whole record: zeroes, then the words an initialisation gives
// (linear filtering, the full mip chain when mipmapped). dataAddress is the
// canonical image address. The TLUT name is written only for colourIndex.
// A record that cannot be written is logged ("GX guest pointer") and left
// as far as it got.
void WriteGuestTexObj(uint32_t object, uint32_t dataAddress, uint16_t width, uint16_t height, uint32_t format,
                      uint32_t wrapS, uint32_t wrapT, bool mipmap, bool colorIndex, uint32_t tlutName);

// One big-endian word; address 0 does nothing, a fault is logged with the
// label ("GX write32" without one).
void WriteGuest32(uint32_t address, uint32_t value, const char* label = nullptr);

// The 32 bytes at object as four big-endian u64 loads; false when a read faults.
bool ReadTexObjShadow(uint32_t object, std::array<uint64_t, 4>& out);

// The guest fields of the setters: a float truncated towards zero, NaN as 0
// and values beyond 32 bits saturated, so that no guest float is undefined.
int32_t TruncGuestFloat(float value);
