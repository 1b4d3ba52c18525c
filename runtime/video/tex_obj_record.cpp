/*
 * Translates between the 32-byte texture-object record in guest memory and TexObjMeta. Decoding
 * reads all the words it needs before it interprets them, and encoding zeroes the record before
 * filling it in. The two are not exact inverses: an address loses its top three bits on the way
 * in, and LOD values are held in fixed steps. Access violations are caught here, so a caller sees
 * a result or a log line and no exception. None of these functions takes a lock.
 */
#include "runtime/video/tex_obj_record.h"

#include <bit>
#include <cmath>

#include "runtime/cpu/memory.h"

namespace {

// Formats whose low four bits, taken from the image word, name a format
// of their own: 0-6, 8-10 and 14.
constexpr bool IsImageWordFormat(uint32_t bits) { return bits <= 14 && ((0x477Fu >> bits) & 1) != 0; }
static_assert(IsImageWordFormat(14) && IsImageWordFormat(8) && !IsImageWordFormat(7) && !IsImageWordFormat(11));

// Tiles needed to cover the image, partial tiles rounded up, cut to 15 bits. Format 0 has 8 x 8
// tiles, so 100 x 20 gives 13 * 3 = 39.
uint32_t LoadCount(uint16_t width, uint16_t height, uint32_t format) {
  const TexObjTileInfo tile = kTexObjTileTable[format & 15];
  const uint32_t across = (uint32_t{width} + (1u << tile.widthShift) - 1) >> tile.widthShift;
  const uint32_t down = (uint32_t{height} + (1u << tile.heightShift) - 1) >> tile.heightShift;
  return (across * down) & 0x7FFF;
}

// floor(log2(max(width, height))) for a nonzero size.
uint32_t FullChainMaxLod(uint16_t width, uint16_t height) {
  const uint32_t larger = width > height ? width : height;
  // bit_width is the position of the highest set bit plus one: 256 gives 9 - 1 = 8, 100 gives 7 -
  // 1 = 6.
  return larger == 0 ? 0 : static_cast<uint32_t>(std::bit_width(larger) - 1);
}

}  // namespace

int32_t TruncGuestFloat(float value) {
  if (std::isnan(value)) return 0;
  // As a float this limit rounds up to 2^31, so the largest value that reaches the cast is
  // 2147483520, which fits.
  if (value >= 2147483647.0f) return INT32_MAX;
  if (value <= -2147483648.0f) return INT32_MIN;
  return static_cast<int32_t>(value);
}

bool SameTexObjConfiguration(const TexObjMeta& a, const TexObjMeta& b) {
  return a.width == b.width && a.height == b.height && a.format == b.format && a.wrapS == b.wrapS &&
         a.wrapT == b.wrapT && a.tlutName == b.tlutName && a.minFilter == b.minFilter &&
         a.magFilter == b.magFilter && a.minLod == b.minLod && a.maxLod == b.maxLod && a.lodBias == b.lodBias &&
         a.maxAnisotropy == b.maxAnisotropy && a.biasClamp == b.biasClamp && a.edgeLod == b.edgeLod &&
         a.mipmapped == b.mipmapped && a.userData == b.userData;
}

TexObjMeta ExtractTexObjMetaFromGuest(uint32_t object) {
  TexObjMeta invalid;
  invalid.dirty = true;
  uint32_t mode, lod, image, address, user, formatWord, tlut;
  uint8_t flags;
  try {
    mode = Memory::Read32(object);
    lod = Memory::Read32(object + 0x04);
    image = Memory::Read32(object + 0x08);
    address = Memory::Read32(object + 0x0C);
    user = Memory::Read32(object + 0x10);
    formatWord = Memory::Read32(object + 0x14);
    tlut = Memory::Read32(object + 0x18);
    flags = Memory::Read8(object + 0x1F);
  } catch (const Memory::AccessViolation&) {
    return invalid;
  }

  // The word at 0x14 wins when it is a known format. The image word is only a fallback, because
  // its four bits are ambiguous: format 17 is stored there as 1.
  uint32_t format = formatWord;
  if (!IsKnownTexFormat(formatWord)) {
    const uint32_t imageBits = (image >> 20) & 15;
    if (IsImageWordFormat(imageBits)) format = imageBits;
  }
  // With flags bit 1 set the record decodes whatever its format and address are, so callers still
  // have to check Usable().
  const bool valid = (flags & 2) != 0 || (IsKnownTexFormat(format) && (address & 0xFFFFFF) != 0);
  if (!valid) return invalid;

  TexObjMeta meta;
  // Gives a physical address, so it has to be canonicalised before it is compared with one set by
  // an initialiser.
  meta.dataAddress = (address & 0xFFFFFF) << 5;
  meta.width = static_cast<uint16_t>((image & 0x3FF) + 1);
  meta.height = static_cast<uint16_t>(((image >> 10) & 0x3FF) + 1);
  meta.format = format;
  meta.wrapS = mode & 3;
  meta.wrapT = (mode >> 2) & 3;
  meta.tlutName = tlut;
  meta.minFilter = filterLut[(mode >> 5) & 7];
  meta.magFilter = (mode >> 4) & 1;
  meta.minLod = static_cast<float>(lod & 0xFF) * 0.0625f;
  meta.maxLod = static_cast<float>((lod >> 8) & 0xFF) * 0.0625f;
  // The cast to int8_t restores the sign: a field of 0xF0 is -16, which is a bias of -0.5.
  meta.lodBias = static_cast<float>(static_cast<int8_t>((mode >> 9) & 0xFF)) * 0.03125f;
  meta.maxAnisotropy = (mode >> 19) & 3;
  meta.biasClamp = ((mode >> 21) & 1) != 0;
  meta.edgeLod = ((mode >> 8) & 1) == 0;
  meta.mipmapped = (flags & 1) != 0;
  meta.userData = user;
  meta.dirty = true;
  return meta;
}

void WriteGuestTexObj(uint32_t object, uint32_t dataAddress, uint16_t width, uint16_t height, uint32_t format,
                      uint32_t wrapS, uint32_t wrapT, bool mipmap, bool colorIndex, uint32_t tlutName) {
  uint32_t mode = (wrapS & 3) | (wrapT & 3) << 2;
  if (!mipmap) {
    mode |= 0x90;  // linear magnification, hardware code 4: linear
  } else {
    // Code 6 (linear-mip-linear) for direct formats, 5 (linear-mip-near)
    // for colour-index ones.
    mode |= 0xB0;
    if (!IsPaletteTexFormat(format)) mode += 0x20;
  }
  // The maximum LOD is held in sixteenths from bit 8, so a shift by 12 both scales and places it:
  // level 8 becomes 0x8000, field value 128.
  const uint32_t lod = mipmap ? FullChainMaxLod(width, height) << 12 : 0;
  // A 64 x 32 image of format 14 gives 0x3F | 0x7C00 | 0xE00000 = 0xE07C3F.
  const uint32_t image = ((uint32_t{width} - 1) & 0x3FF) | ((uint32_t{height} - 1) & 0x3FF) << 10 | (format & 15) << 20;
  const uint32_t address = (dataAddress >> 5) & 0xFFFFFF;
  try {
    // Clears what the writes below may leave out: the user data, and the TLUT name of a
    // direct-colour object.
    for (uint32_t offset = 0; offset < 32; offset += 4) Memory::Write32(object + offset, 0);
    Memory::Write32(object, mode);
    Memory::Write32(object + 0x04, lod);
    Memory::Write32(object + 0x08, image);
    Memory::Write32(object + 0x0C, address);
    Memory::Write32(object + 0x14, format);
    if (colorIndex) Memory::Write32(object + 0x18, tlutName);
    Memory::Write16(object + 0x1C, static_cast<uint16_t>(LoadCount(width, height, format)));
    Memory::Write8(object + 0x1E, kTexObjTileTable[format & 15].loadFormat);
    Memory::Write8(object + 0x1F, static_cast<uint8_t>(uint32_t{mipmap} | 2));
  } catch (const Memory::AccessViolation& violation) {
    Memory::LogMemoryError("gx", "GX guest pointer", violation);
  }
}

void WriteGuest32(uint32_t address, uint32_t value, const char* label) {
  if (address == 0) return;
  try {
    Memory::Write32(address, value);
  } catch (const Memory::AccessViolation& violation) {
    Memory::LogMemoryError("gx", label != nullptr ? label : "GX write32", violation);
  }
}

bool ReadTexObjShadow(uint32_t object, std::array<uint64_t, 4>& out) {
  try {
    // A fault part of the way leaves out partly overwritten, so its contents count only when the
    // result is true.
    for (uint32_t i = 0; i < 4; ++i) out[i] = Memory::Read64(object + 8 * i);
  } catch (const Memory::AccessViolation&) {
    return false;
  }
  return true;
}
