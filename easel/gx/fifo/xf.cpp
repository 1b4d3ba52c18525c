/*
 * Decodes transform-unit loads into g_gxState. A memory load is sorted by address and written into
 * a matrix or light; one of the wrong shape is dropped with a warning but still counts as handled.
 * A register load goes word by word into a shadow copy with a valid bit per register, which lets
 * repeats be skipped, and decode_register then sets the fields that follow from the word. Viewport
 * and projection words are only shadowed in that loop and rebuilt once after the packet's last
 * word. Changes are announced with mark_changed, or with new_epoch where a pipeline may depend on
 * them.
 */
#include "easel/gx/fifo/xf.h"

#include "easel/gx/fifo/command_processor.h"
#include "easel/gx/fifo/format.h"
#include "easel/gx/fifo/marks.h"
#include "easel/gx/gx_state.h"
#include "easel/gx/services.h"

#include <bit>
#include <cmath>
#include <cstdlib>
#include <string>
#include <tuple>
#include <vector>

namespace easel::gx::fifo {

float g_qlnProjWiden = 1.0f;
float g_widePerspectiveAspect = 0.0f;

namespace {

constexpr float kInv255 = 1.0f / 255.0f;
// Word addresses, each end exclusive. The first 120 words hold ten 3x4 position matrices, the next
// 120 ten texture matrices. The normal range is 90 words for ten 3x3 matrices, the post-transform
// range 240 words for twenty 3x4 ones, and the lights take 128 words, 16 for each of eight.
constexpr uint32_t kPosMtxEnd = 0x078;
constexpr uint32_t kTexMtxEnd = 0x0F0;
constexpr uint32_t kNrmMtxBase = 0x400;
constexpr uint32_t kNrmMtxEnd = 0x45A;
constexpr uint32_t kPostMtxBase = 0x500;
constexpr uint32_t kPostMtxEnd = 0x5F0;
constexpr uint32_t kLightBase = 0x600;
constexpr uint32_t kLightEnd = 0x680;

uint32_t g_oddWriteDumps = 0;
uint32_t g_channelTraces = 0;

uint32_t word_at(const void* words, uint32_t i, bool bigEndian) {
  return read_u32(static_cast<const uint8_t*>(words) + 4 * i, bigEndian);
}
float float_at(const void* words, uint32_t i, bool bigEndian) {
  return std::bit_cast<float>(word_at(words, i, bigEndian));
}

// Red is the top byte and alpha the lowest: 0xFF800000 gives 1, about 0.502, 0 and 0.
Vec4<float> color_of(uint32_t v) {
  return {static_cast<float>(v >> 24) * kInv255, static_cast<float>((v >> 16) & 0xFF) * kInv255,
          static_cast<float>((v >> 8) & 0xFF) * kInv255, static_cast<float>(v & 0xFF) * kInv255};
}

float& component(Vec4<float>& v, uint32_t i) {
  switch (i) {
    case 0:
      return v.x;
    case 1:
      return v.y;
    case 2:
      return v.z;
    default:
      return v.w;
  }
}

// count words (a multiple of 4, at most 12) into the rows of a 3x4 matrix.
// Whole rows at once: a game loads a matrix or two for every draw.
void load_rows(Mat3x4<float>& mtx, const void* words, uint32_t count, bool bigEndian) {
  // Rows past count / 4 keep what they held: an 8-word load of a texture matrix sets two rows and
  // leaves the third.
  for (uint32_t r = 0; r < count / 4; ++r) {
    mtx.m[r] = {float_at(words, 4 * r, bigEndian), float_at(words, 4 * r + 1, bigEndian),
                float_at(words, 4 * r + 2, bigEndian), float_at(words, 4 * r + 3, bigEndian)};
  }
}

// The first refused position-matrix loads of the process show the vertex
// descriptor and the stream bytes around the words, to find the packet that
// went wrong. Only bytes of source are shown: the words may sit at its start.
void dump_odd_write(uint32_t address, const void* words, uint32_t count, std::span<const uint8_t> source) {
  if (g_oddWriteDumps >= 4) {
    return;
  }
  ++g_oddWriteDumps;
  std::string desc;
  for (uint32_t attr = GX_VA_PNMTXIDX; attr <= GX_VA_TEX7; ++attr) {
    desc += static_cast<char>('0' + g_gxState.vtxDesc[attr] % 10);
  }
  std::string dump;
  const auto* at = static_cast<const uint8_t*>(words);
  const uint8_t* begin = source.data();
  const uint8_t* end = source.data() + source.size();
  if (!source.empty() && at >= begin && at <= end) {
    // The window is clipped by distance, so no pointer outside source is formed: 20 bytes into the
    // stream, the dump starts at its first byte.
    const uint8_t* first = at - begin > 96 ? at - 96 : begin;
    const uint8_t* last = end - at > 8 ? at + 8 : end;
    for (const uint8_t* p = first; p < last; ++p) {
      dump += fmt::format(" {:02x}", *p);
    }
  }
  Log.warn("XF odd write addr=0x{:03X} len={} | easel vtxDesc(attr0..20)={} | bytes[-96..+8]:{}", address, count,
           desc, dump);
}

void load_light(uint32_t address, const void* words, uint32_t count, bool bigEndian) {
  // Each light takes 16 words: 0x61A is word 10 of light 1. A load may end at the light's last
  // word (offset 12 with 4 words), but one that runs into the next light is refused whole.
  const uint32_t offset = (address - kLightBase) % 16;
  if (offset + count > 16) {
    Log.warn("XF: Light copy that crosses across light boundaries unsupported: offs={}, len={}", offset, count);
    return;
  }
  Light& light = g_gxState.lights[(address - kLightBase) / 16];
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t at = offset + i;
    // Words 0 to 2 match no branch below and are dropped; word 3 is a packed colour and is read
    // again as an integer.
    const float f = float_at(words, i, bigEndian);
    if (at == 3) {
      light.color = color_of(word_at(words, i, bigEndian));
    } else if (at >= 4 && at <= 6) {
      component(light.cosAtten, at - 4) = f;
    } else if (at >= 7 && at <= 9) {
      component(light.distAtten, at - 7) = f;
    } else if (at >= 10 && at <= 12) {
      component(light.position, at - 10) = f;
    } else if (at >= 13) {
      component(light.direction, at - 13) = f;
    }
  }
  g_gxState.lightsDirty = true;
  mark_changed();
}

void set_valid(uint32_t index, bool valid) {
  // The one must be 64 bits wide before the shift: index 38 (register 0x1026) is bit 38 of word 0,
  // index 70 is bit 6 of word 1.
  const uint64_t bit = uint64_t{1} << (index % 64);
  uint64_t& word = g_gxState.xfRegsValid[index / 64];
  word = valid ? word | bit : word & ~bit;
}
bool is_valid(uint32_t index) { return (g_gxState.xfRegsValid[index / 64] >> (index % 64)) & 1; }

// reg is the full register address. The valid bit is not tested here, so a register not loaded yet
// gives whatever the shadow holds.
float shadow_float(uint32_t reg) { return std::bit_cast<float>(g_gxState.xfRegs[reg - kXfRegisterBase]); }

// A channel-control word: the control record and the light mask of
// channel k (colour 0, colour 1, alpha 0, alpha 1).
void decode_channel_control(uint32_t k, uint32_t v) {
  // Attenuation function of bits 9-10: none, specular, none, spot.
  constexpr uint32_t kAttenuation[4] = {2, 0, 2, 1};
  ColorChannelConfig& config = g_gxState.colorChannelConfig[k];
  config.matSrc = bits(v, 0, 1);
  config.lightingEnabled = bits(v, 1, 1) != 0;
  config.ambSrc = bits(v, 6, 1);
  config.diffFn = bits(v, 7, 2);
  config.attnFn = kAttenuation[bits(v, 9, 2)];
  // The light bits are split in the word: lights 0-3 in bits 2-5, lights 4-7 in bits 11-14. 0x804
  // has bits 2 and 11 set and gives mask 0x11, lights 0 and 4.
  g_gxState.colorChannelState[k].lightMask = bits(v, 2, 4) | bits(v, 11, 4) << 4;
  if (g_qlnDrawDump != 0 && g_channelTraces < 120) {
    ++g_channelTraces;
    Log.warn("[qlnchan] xf chanctrl {} = {:#x}", k, v);
  }
}

void decode_tex_gen(uint32_t k, uint32_t v) {
  // A kind of 4 or above leaves the type as it was, and a source row past the table leaves the
  // source as it was.
  TexGenConfig& tcg = g_gxState.tcgs[k];
  tcg.ab11 = bits(v, 2, 1) == 0;
  switch (bits(v, 4, 3)) {
    case 0:  // regular: 2x4 unless projective
      tcg.type = bits(v, 1, 1) == 0 ? 1 : 0;
      break;
    case 1:  // emboss: bump 0-7
      tcg.type = bits(v, 15, 3) + 2;
      break;
    case 2:
    case 3:  // colour: SRTG
      tcg.type = 10;
      break;
    default:
      break;
  }
  // Source rows: position, normal, colour 0, binormal, tangent, texture
  // coordinates 0-7.
  constexpr uint32_t kSource[13] = {0, 1, 19, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
  // The table turns the hardware's row into the source number kept in the state: row 5, texture
  // coordinate 0, becomes 4, and row 2, colour 0, becomes 19.
  const uint32_t row = bits(v, 7, 5);
  if (row < std::size(kSource)) {
    tcg.source = kSource[row];
  }
}

// Turns the hardware's viewport, half sizes and a centre offset by 342, into an edge and a size.
// For 640x480 at the origin the scales are 320 and -240 and the centre is 662, 582: left is 662 -
// 320 - 342 = 0, top 582 - 240 - 342 = 0, width 640, height 480. Depth goes from 24-bit units to
// fractions of 1.
void apply_viewport() {
  GXState& s = g_gxState;
  for (uint32_t i = 0; i < 6; ++i) {
    s.xfViewport[i] = shadow_float(0x101A + i);
  }
  const float xScale = s.xfViewport[0];
  const float yScale = s.xfViewport[1];
  const float zScale = s.xfViewport[2];
  const float xOrigin = s.xfViewport[3];
  const float yOrigin = s.xfViewport[4];
  const float zOrigin = s.xfViewport[5];
  const webgpu::Viewport viewport{xOrigin - xScale - 342.0f, yOrigin + yScale - 342.0f, 2.0f * xScale,
                                  -2.0f * yScale, (zOrigin - zScale) * 0x1p-24f, zOrigin * 0x1p-24f};
  g_gxServices.set_logical_viewport(viewport);
}

bool in_open(float r, float low, float high) { return r > low && r < high; }

void log_projection(const std::array<float, 6>& p, uint32_t type, float widen) {
  static const bool enabled = std::getenv("GLOAM_PROJ_LOG") != nullptr;
  if (!enabled) {
    return;
  }
  static std::vector<std::tuple<float, float, uint32_t, float>> seen;
  const GXState& s = g_gxState;
  const auto key = std::make_tuple(p[0], p[2], type, s.logicalViewport.width);
  if (seen.size() >= 200) {
    return;
  }
  for (const auto& known : seen) {
    if (known == key) {
      return;
    }
  }
  seen.push_back(key);
  Log.warn("[gloamproj] type {} raw {:.5f} {:.5f} {:.5f} {:.5f} {:.6f} {:.4f} aspect {:.3f} widen {:.3f} vp {}x{} "
           "at {},{} sc {}x{}",
           type, p[0], p[1], p[2], p[3], p[4], p[5], p[0] != 0.0f ? p[2] / p[0] : 0.0f, widen,
           s.logicalViewport.width, s.logicalViewport.height, s.logicalViewport.left, s.logicalViewport.top,
           s.logicalScissor.width, s.logicalScissor.height);
}

void apply_projection() {
  GXState& s = g_gxState;
  std::array<float, 6> p{};
  for (uint32_t i = 0; i < 6; ++i) {
    p[i] = shadow_float(0x1020 + i);
  }
  const uint32_t type = s.xfRegs[0x26];
  const bool orthographic = type == 1;
  s.xfProjection = p;
  s.projType = orthographic ? 1 : 0;

  float widen = 1.0f;
  const float aspect = g_widePerspectiveAspect;
  if (aspect > 0.0f && p[0] != 0.0f && p[2] != 0.0f) {
    // The projection's own aspect ratio: 16:9-ish or 4:3-ish ones widen.
    const float r = std::fabs(p[2] / p[0]);
    // Ratios outside both ranges, such as 1 for a square target, are left alone. For an
    // orthographic volume 2 / |p[2]| is its height: one of 448 units can widen, one of 100 cannot.
    const bool widenable = in_open(r, 1.68f, 1.88f) || in_open(r, 1.25f, 1.42f);
    // Small orthographic volumes are HUD pieces, not the scene.
    const bool bigEnough = !orthographic || 2.0f / std::fabs(p[2]) > 150.0f;
    if (widenable && bigEnough) {
      // A 4:3 projection (1.333) for a 16:9 screen (1.778) gets 0.75: x shrinks, so shapes keep
      // their proportions and more is visible at the sides.
      widen = r / aspect;
    }
  }
  g_qlnProjWiden = widen;
  log_projection(p, type, widen);

  // The x offset is widened together with the x scale, so the picture shrinks about the centre.
  // Offsets sit in the w column for orthographic and in the z column for perspective, where clip w
  // is -z.
  Mat4x4<float> m{};
  m.m[0].x = p[0] * widen;
  m.m[1].y = p[2];
  m.m[2].z = p[4];
  m.m[2].w = p[5];
  if (orthographic) {
    m.m[0].w = p[1] * widen;
    m.m[1].w = p[3];
    m.m[3].w = 1.0f;
  } else {
    m.m[0].z = p[1] * widen;
    m.m[1].z = p[3];
    m.m[3].z = -1.0f;
  }
  s.proj = m;
  mark_changed();
}

// Decodes one register write; returns what it wrote that is applied after
// the packet.
enum Deferred : uint32_t { kNothing = 0, kViewport = 1, kProjection = 2 };

// Kept out of line so that the loop over a packet's words, which mostly
// skips repeats, stays small.
[[gnu::noinline]] uint32_t decode_register(uint32_t reg, uint32_t v) {
  GXState& s = g_gxState;
  if (reg >= 0x100E && reg <= 0x1011) {
    decode_channel_control(reg - 0x100E, v);
    new_epoch();
    return kNothing;
  }
  // The word is not decoded here: the caller has already put it in the shadow, from which the flag
  // has it applied later.
  if (reg >= 0x101A && reg <= 0x101F) {
    return kViewport;
  }
  if (reg >= 0x1020 && reg <= 0x1026) {
    return kProjection;
  }
  if (reg >= 0x1040 && reg <= 0x1047) {
    decode_tex_gen(reg - 0x1040, v);
    new_epoch();
    return kNothing;
  }
  if (reg >= 0x1050 && reg <= 0x1057) {
    TexGenConfig& tcg = s.tcgs[reg - 0x1050];
    // The added bit puts post-transform rows in 64-127, apart from the 0-63 of the matrix field:
    // row 3 is kept as 67.
    tcg.postMatrix = bits(v, 0, 6) | 0x40;
    tcg.normalize = bits(v, 8, 1) != 0;
    new_epoch();
    return kNothing;
  }
  switch (reg) {
    case 0x1000:
      s.xfReg1000 = v;
      break;
    case 0x1009:
      s.numChans = static_cast<uint8_t>(v & 0xFF);
      // The channel count is part of the pipeline key: a new epoch, not only
      // a mark, or draws would keep a pipeline built for the old count.
      new_epoch();
      break;
    case 0x100A:
    case 0x100B:
      // One register sets the colour and the alpha channel of the same number: 0x100B fills
      // entries 1 and 3.
      s.colorChannelState[reg - 0x100A].ambColor = color_of(v);
      s.colorChannelState[reg - 0x100A + 2].ambColor = color_of(v);
      mark_changed();
      break;
    case 0x100C:
    case 0x100D:
      s.colorChannelState[reg - 0x100C].matColor = color_of(v);
      s.colorChannelState[reg - 0x100C + 2].matColor = color_of(v);
      mark_changed();
      break;
    case 0x1012:
      s.dualTexTran = v;
      new_epoch();
      break;
    case 0x1018:
      // The field is a row number, three rows to a matrix: 27 selects matrix 9. Six bits can give
      // up to 21, so readers must check the limit, as read_position does.
      s.currentPnMtx = bits(v, 0, 6) / 3;
      for (uint32_t k = 0; k < 4; ++k) {
        s.tcgs[k].matrix = bits(v, 6 + 6 * k, 6);
      }
      note_xf_matrix_index(kCpMatrixIndexA, v);
      new_epoch();
      break;
    case 0x1019:
      for (uint32_t k = 0; k < 4; ++k) {
        s.tcgs[4 + k].matrix = bits(v, 6 * k, 6);
      }
      note_xf_matrix_index(kCpMatrixIndexB, v);
      new_epoch();
      break;
    case 0x103F:
      s.numTexGens = static_cast<uint8_t>(v & 0xFF);
      new_epoch();
      break;
    default:
      break;
  }
  return kNothing;
}

}  // namespace

bool copy_xf_data(uint32_t address, const void* words, uint32_t count, bool bigEndian,
                  std::span<const uint8_t> source) {
  if (address >= kLightEnd) {
    return false;  // registers, or nothing of XF memory
  }
  GXState& s = g_gxState;
  if (address < kPosMtxEnd) {
    // Position matrices are taken only whole and aligned: 0x00C with 12 words is matrix 1. Other
    // shapes are refused before the state is touched.
    const uint32_t offset = address % 12;
    if (offset != 0 || count != 12) {
      dump_odd_write(address, words, count, source);
      Log.warn("XF: PosMtx sub-copy unsupported: offs={}, len={}", offset, count);
      return true;
    }
    load_rows(s.pnMtx[address / 12].pos, words, count, bigEndian);
    mark_changed();
    return true;
  }
  if (address < kTexMtxEnd) {
    const uint32_t offset = (address - kPosMtxEnd) % 12;
    if (offset != 0 || (count != 8 && count != 12)) {
      Log.warn("XF TexMtx sub-copy unsupported: offs={}, len={}", offset, count);
      return true;
    }
    load_rows(s.texMtxs[(address - kPosMtxEnd) / 12], words, count, bigEndian);
    mark_changed();
    return true;
  }
  if (address >= kNrmMtxBase && address < kNrmMtxEnd) {
    // The range starts at 0x400, so the low byte is the offset into it: 0x409 is matrix 1. The
    // nine words are three rows of three, and the w of each row is not written.
    const uint32_t offset = (address & 0xFF) % 9;
    if (offset != 0 || count != 9) {
      Log.warn("XF: NrmMtx sub-copy unsupported: offs={}, len={}", offset, count);
      return true;
    }
    Mat3x4<float>& nrm = s.pnMtx[(address & 0xFF) / 9].nrm;
    for (uint32_t r = 0; r < 3; ++r) {
      Vec4<float>& row = nrm.m[r];
      row.x = float_at(words, 3 * r, bigEndian);
      row.y = float_at(words, 3 * r + 1, bigEndian);
      row.z = float_at(words, 3 * r + 2, bigEndian);
    }
    mark_changed();
    return true;
  }
  if (address >= kPostMtxBase && address < kPostMtxEnd) {
    const uint32_t offset = (address - kPostMtxBase) % 12;
    if (offset != 0 || count != 12) {
      Log.warn("XF: PTTexMtx sub-copy unsupported: offs={}, len={}", offset, count);
      return true;
    }
    load_rows(s.postMtxs[(address - kPostMtxBase) / 12], words, count, bigEndian);
    mark_changed();
    return true;
  }
  if (address >= kLightBase && address < kLightEnd) {
    load_light(address, words, count, bigEndian);
    return true;
  }
  return false;
}

namespace test_seams {
void reset_xf_log_counters() {
  g_oddWriteDumps = 0;
  g_channelTraces = 0;
}
}  // namespace test_seams

void decode_xf_registers(uint32_t address, const uint8_t* words, uint32_t count, bool bigEndian) {
  GXState& s = g_gxState;
  uint32_t deferred = kNothing;
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t reg = address + i;
    const uint32_t v = read_u32(words + 4 * i, bigEndian);
    if (reg >= kXfRegisterBase && reg < kXfRegisterBase + s.xfRegs.size()) {
      const uint32_t index = reg - kXfRegisterBase;
      // Viewport and projection writes always apply: what they derive is
      // rebuilt after the packet.
      const bool derived = reg >= 0x101A && reg <= 0x103E;
      // Without the valid bit, a first load equal to the shadow's starting value would be skipped
      // and its fields never set.
      if (is_valid(index) && s.xfRegs[index] == v && !derived) {
        continue;
      }
      // The word is stored before it is decoded because apply_viewport and apply_projection read
      // only the shadow.
      s.xfRegs[index] = v;
      set_valid(index, true);
    }
    deferred |= decode_register(reg, v);
  }
  // Six viewport words in one packet cost one rebuild, not six, and the rebuild sees them
  // together.
  if (deferred & kViewport) {
    apply_viewport();
  }
  if (deferred & kProjection) {
    apply_projection();
  }
}

}  // namespace easel::gx::fifo
