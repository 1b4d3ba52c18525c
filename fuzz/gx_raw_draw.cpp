// A raw draw as the bridge forwards it from the game's write-gather pipe:
// any primitive, vertex format, vertex count, byte count and vertex bytes,
// under a vertex layout taken from the input. The draw must be refused,
// accepted without drawing, recorded through the recording fake, or refused
// with the staging capacity error; it must read nothing outside its bytes
// and the position array, and nothing may be undefined behaviour.
//
// Input, little-endian: primitive (1 byte), format (1), count (2), flags (1),
// byte count (4; used when flag bit 0 is set, else the bytes left), position
// array stride (1), then the vertex descriptor's low and high words and the
// three attribute-format words of format (format & 7) (4 each), then the
// vertex bytes. Flags: bit 0 the byte count above, 1 frame interpolation,
// 2 wide-screen widening, 3 the bounding box armed, 4-5 the staging capacity
// (unlimited, 64, 256 or 4096 vertex bytes), 6 z-freeze on, 7 a perspective
// projection. A layout outside the GX's tables is refused like any other
// bad draw.
#include "easel/config.h"
#include "easel/gfx/staging.h"
#include "easel/gx/fifo/buffer.h"
#include "easel/gx/fifo/command_processor.h"
#include "easel/gx/fifo/format.h"
#include "easel/gx/fifo/raw_draw.h"
#include "easel/gx/fifo/record.h"
#include "easel/gx/fifo/xf.h"
#include "easel/gx/gx.h"
#include "easel/gx/gx_state.h"
#include "easel/gx/services.h"

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

using namespace easel::gx;
using namespace easel::gx::fifo;

namespace {

constexpr size_t kHeaderSize = 30;

void discard_log(EaselLogLevel, const char*, const char*, uint32_t) {}

uint32_t le32(const uint8_t* p) { return read_u32(p, false); }

// Position matrix 0 the identity, a projection of the chosen type, a
// 640 x 480 viewport.
void set_transform(bool perspective) {
  GXState& s = g_gxState;
  s.pnMtx[0].pos.m[0] = {1.0f, 0.0f, 0.0f, 0.0f};
  s.pnMtx[0].pos.m[1] = {0.0f, 1.0f, 0.0f, 0.0f};
  s.pnMtx[0].pos.m[2] = {0.0f, 0.0f, 1.0f, -2.0f};
  s.projType = perspective ? 0 : 1;
  s.xfProjection = {1.0f, 0.0f, 1.0f, 0.0f, perspective ? -1.0f : 1.0f, perspective ? -1.0f : 0.0f};
  s.xfRegs[0x1A] = std::bit_cast<uint32_t>(320.0f);
  s.xfRegs[0x1B] = std::bit_cast<uint32_t>(-240.0f);
  s.xfRegs[0x1D] = std::bit_cast<uint32_t>(342.0f + 320.0f);
  s.xfRegs[0x1E] = std::bit_cast<uint32_t>(342.0f + 240.0f);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  easel::g_config.logCallback = discard_log;
  easel::g_config.logLevel = EASEL_LOG_DEBUG;
  if (size < kHeaderSize || size - kHeaderSize > UINT32_MAX) {
    return 0;
  }
  const uint8_t primitive = data[0];
  const uint8_t format = data[1];
  const uint16_t count = read_u16(data + 2, false);
  const uint8_t flags = data[4];
  const auto left = static_cast<uint32_t>(size - kHeaderSize);
  const uint32_t byteCount = (flags & 1) != 0 ? le32(data + 5) : left;
  const uint8_t stride = data[9];

  std::array<GXAttrType, kAttrCount> desc{};
  decode_vcd_lo(le32(data + 10), desc);
  decode_vcd_hi(le32(data + 14), desc);
  std::array<VertexAttrFormat, kAttrCount> attrs{};
  decode_vat_a(le32(data + 18), attrs);
  decode_vat_b(le32(data + 22), attrs);
  decode_vat_c(le32(data + 26), attrs);

  g_gxState = GXState();
  g_gxState.stateEpoch = next_gx_state_epoch();
  init();
  RecordingServices services;
  constexpr uint64_t kCapacities[] = {UINT64_MAX, 64, 256, 4096};
  services.set_staging_capacity(kCapacities[(flags >> 4) & 3]);
  GXState& s = g_gxState;
  s.vtxDesc = desc;
  s.vtxFmts[format & 7] = attrs;
  s.zFreeze = (flags & 0x40) != 0;
  set_transform((flags & 0x80) != 0);
  g_qlnProjWiden = (flags & 4) != 0 ? 0.75f : 1.0f;
  g_qlnBBoxArmed = (flags >> 3) & 1;
  easel::gx::detail::g_frameInterpolationFps = (flags & 2) != 0 ? 120 : 0;

  // Exact-size copies, so that a read past the vertices or the array is
  // caught. Every indexed attribute reads the same 256-byte array.
  auto* vertices = static_cast<uint8_t*>(std::malloc(left == 0 ? 1 : left));
  std::memcpy(vertices, data + kHeaderSize, left);
  auto* array = static_cast<uint8_t*>(std::malloc(256));
  for (uint32_t i = 0; i < 256; ++i) {
    array[i] = static_cast<uint8_t>(i * 37 + 11);
  }
  for (ArrayState& a : s.arrays) {
    a = ArrayState{array, 256, stride, false, {}};
  }
  // The byte count may claim more than there is: the draw may then read
  // only what count x vertex size names, which a refused mismatch never
  // does, so only counts that fit the copy are passed with a pointer.
  const uint8_t* pointer = byteCount <= left ? vertices : nullptr;
  try {
    submit_raw_draw(primitive, format, pointer, count, byteCount);
  } catch (const easel::gfx::StagingCapacityError&) {
    // The draw fits no batch: the caller's to handle.
  }
  g_qlnProjWiden = 1.0f;
  g_qlnBBoxArmed = 0;
  easel::gx::detail::g_frameInterpolationFps = 0;
  std::free(array);
  std::free(vertices);
  return 0;
}
