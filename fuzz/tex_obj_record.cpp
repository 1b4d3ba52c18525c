// Guest texture-object records and TLUT arguments through the bridge's
// shadows: a 32-byte record as the game left it, decoded and revalidated,
// then a run of initialiser, setter, getter, TLUT and write-report calls
// with arbitrary arguments over real guest memory and the GX API on the
// recording services. Nothing may crash or be undefined behaviour, and
// every record WriteGuestTexObj writes must decode back to the metadata it
// was written from.
//
// Input: 32 record bytes, then records of one operation byte and 16
// argument bytes (four big-endian words).
#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstdlib>
#include <mutex>

#include "easel/config.h"
#include "easel/gx/fifo/buffer.h"
#include "easel/gx/gx_state.h"
#include "easel/gx/services.h"
#include "easel/gx/shadow.h"
#include "runtime/cpu/memory.h"
#include "runtime/video/gx_guest_write.h"
#include "runtime/video/tex_obj_shadow.h"
#include "runtime/video/tlut_shadow.h"

namespace {

void discard_log(EaselLogLevel, const char*, const char*, uint32_t) {}

constexpr uint32_t kObjects = 0x80500000;

uint32_t Word(const uint8_t* p) { return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3]; }

// One of eight objects in guest memory, or one outside it.
uint32_t ObjectOf(uint32_t word) { return (word & 7) == 7 ? 0x20000000 : kObjects + 0x20 * (word & 7); }

void Require(bool condition) {
  if (!condition) std::abort();
}

// The record WriteGuestTexObj writes decodes to the metadata it came from.
void CheckRoundTrip(uint32_t address, uint16_t width, uint16_t height, uint32_t format, uint32_t wrapS,
                    uint32_t wrapT, bool mipmap, bool colorIndex, uint32_t tlutName) {
  constexpr uint32_t kObject = kObjects + 0x100;
  WriteGuestTexObj(kObject, address, width, height, format, wrapS, wrapT, mipmap, colorIndex, tlutName);
  const TexObjMeta m = ExtractTexObjMetaFromGuest(kObject);
  Require(m.dataAddress == ((address >> 5) & 0xFFFFFF) << 5);
  Require(m.width == ((uint32_t{width} - 1) & 0x3FF) + 1);
  Require(m.height == ((uint32_t{height} - 1) & 0x3FF) + 1);
  if (IsKnownTexFormat(format)) Require(m.format == format);
  Require(m.wrapS == (wrapS & 3) && m.wrapT == (wrapT & 3));
  Require(m.tlutName == (colorIndex ? tlutName : 0));
  Require(m.magFilter == 1);
  Require(m.minFilter == (!mipmap ? 1u : IsPaletteTexFormat(format) ? 3u : 5u));
  const uint32_t larger = std::max(width, height);
  const float fullChain = larger == 0 ? 0.0f : static_cast<float>(std::bit_width(larger) - 1);
  Require(m.minLod == 0.0f && m.maxLod == (mipmap ? fullChain : 0.0f) && m.lodBias == 0.0f);
  Require(m.maxAnisotropy == 0 && !m.biasClamp && m.edgeLod && m.mipmapped == mipmap);
  Require(m.userData == 0 && m.dirty);
}

void Run(uint8_t op, const uint8_t* args) {
  const uint32_t a = Word(args), b = Word(args + 4), c = Word(args + 8), d = Word(args + 12);
  const uint32_t object = ObjectOf(a);
  const float fb = std::bit_cast<float>(b), fc = std::bit_cast<float>(c), fd = std::bit_cast<float>(d);
  switch (op % 14) {
    case 0:
      GX__InitTexObj(object, b, c >> 16, c & 0xFFFF, d & 0x3F, d >> 8, d >> 10, d >> 12);
      break;
    case 1:
      GX__InitTexObjCI(object, b, c >> 16, c & 0xFFFF, 8 + (d & 3), d >> 8, d >> 10, d >> 12, a >> 8);
      break;
    case 2:
      GX__InitTexObjLOD(object, b & 7, (b >> 3) & 3, fb, fc, fd, a >> 8, a >> 9, a >> 10);
      break;
    case 3:
      GX__InitTexObjWrapMode(object, b, c);
      break;
    case 4:
      GX__InitTexObjTlut(object, b);
      break;
    case 5:
      GX__InitTexObjFilter(object, b, c);
      break;
    case 6:
      GX__InitTexObjLODBias(object, fb);
      break;
    case 7:
      GX__InitTexObjUserData(object, b);
      break;
    case 8:
      GX__InitTexObjData_QLN(object, b);
      break;
    case 9:
      GX__GetTexObjAll(object, kObjects + 0x200, kObjects + 0x204, kObjects + 0x206, kObjects + 0x208,
                       kObjects + 0x20C, (b & 1) != 0 ? 0 : kObjects + 0x210, kObjects + 0x214);
      GX__GetTexObjLODAll(object, kObjects + 0x220, kObjects + 0x224, kObjects + 0x228, kObjects + 0x22C,
                          kObjects + 0x230, kObjects + 0x234, kObjects + 0x235, (b & 2) != 0 ? 0 : kObjects + 0x238);
      break;
    case 10:
      GX__InitTlutObj(object, b, c, d);
      break;
    case 11:
      GX__LoadTlut(object, b % 24);
      break;
    case 12:
      GxNotifyGuestRamDmaWrite(b, c);
      break;
    default:
      CheckRoundTrip(b, static_cast<uint16_t>(c >> 16), static_cast<uint16_t>(c), d & 0x3F, d >> 8, d >> 10,
                     ((d >> 12) & 1) != 0, ((d >> 13) & 1) != 0, a);
      break;
  }
  std::lock_guard lock(g_texObjMutex);
  TexObjMeta meta;
  (void)TryGetOrExtractTexObjMeta(object, meta);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool ready = (Memory::Init(Memory::Config::WiiDefaults()), true);
  (void)ready;
  easel::g_config.logCallback = discard_log;
  if (size < 32) return 0;
  easel::gx::RecordingServices services;
  easel::gx::g_gxState = easel::gx::GXState();
  easel::gx::fifo::init();
  easel::gx::reset_shadow();
  TexObjShadowTesting::Reset();
  TlutShadowTesting::Reset();
  for (uint32_t offset = 0; offset < 0x300; offset += 4) Memory::Write32(kObjects + offset, 0);

  // The record as the game left it: decoded, then revalidated with and
  // without a slot.
  for (uint32_t i = 0; i < 32; ++i) Memory::Write8(kObjects + i, data[i]);
  const TexObjMeta decoded = ExtractTexObjMetaFromGuest(kObjects);
  Require(decoded.dirty);
  {
    std::lock_guard lock(g_texObjMutex);
    TexObjMeta meta;
    (void)TryGetOrExtractTexObjMeta(kObjects, meta);
    (void)GetTexObjMeta(kObjects);
    (void)TryGetOrExtractTexObjMeta(kObjects, meta);
  }
  for (size_t at = 32; at + 17 <= size; at += 17) {
    Run(data[at], data + at + 1);
    easel::gx::fifo::clear_buffer();
  }
  return 0;
}
