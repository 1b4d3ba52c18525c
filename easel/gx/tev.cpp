// TEV stages, constants and swap tables, fog, indirect texturing and the
// pixel pipeline of the GX API.
//
// A setter with a shadow word changes its fields and sends the whole word
// as a BP load; the generation-mode counts and cull mode only change the
// shadow and are sent by the next flush. Field values are cut to their
// fields, so that an argument wider than its field can never change a BP
// word's register number and land in another register.
#include "easel/gx/api_fields.h"
#include "easel/gx/gx_api.h"
#include "easel/gx/shadow.h"
#include "easel/log.h"

#include <array>
#include <bit>
#include <cmath>

using easel::gx::fifo_packets;
using easel::gx::detail::put_field;
using easel::gx::detail::trunc_to_i32;
using easel::gx::detail::warn_out_of_range;

namespace {

const easel::Module Log{"easel::gx"};

constexpr uint32_t kTevStages = 16;

// Rasterised-colour field of the TEV order for channels 0 to 8.
constexpr std::array<uint32_t, 9> c2r = {0, 1, 0, 1, 0, 1, 7, 5, 6};
constexpr uint32_t kRasZero = 7;

// TEV inputs the presets use.
constexpr uint32_t kCcPrev = 0, kCcTexC = 8, kCcTexA = 9, kCcRasC = 10, kCcOne = 12, kCcZero = 15;
constexpr uint32_t kCaPrev = 0, kCaTexA = 4, kCaRasA = 5, kCaZero = 7;

// Refuses a stage past the shadow's sixteen.
bool stage_in_range(const char* function, uint32_t stage) {
  // Stages index tevc and teva directly, and tevKsel and tref by half, so callers return on false
  // before they touch the shadow.
  if (stage >= kTevStages) {
    warn_out_of_range(function, "TEV stage", stage, kTevStages - 1);
    return false;
  }
  return true;
}

// The top byte of word must already hold the BP register number. Shadow words keep it above their
// fields; callers without a shadow word OR it in, as GXSetAlphaCompare does with 0xF3000000.
void send(uint32_t word) {
  fifo_packets().bp(word);
  __gx->bpSent = 1;
}

// The four input fields of a TEV colour or alpha word, a in the top field
// and d in the lowest: colour inputs are 4 bits wide from bit 12 down to 0,
// alpha inputs 3 bits from bit 13 down to 4.
void put_tev_inputs(uint32_t& word, uint32_t top, uint32_t width, uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
  // With top 12 and width 4 the fields start at bits 12, 8, 4 and 0. With top 13 and width 3 they
  // start at 13, 10, 7 and 4, which leaves the low 4 bits of the alpha word to GXSetTevSwapMode.
  put_field(word, top, width, a);
  put_field(word, top - width, width, b);
  put_field(word, top - 2 * width, width, c);
  put_field(word, top - 3 * width, width, d);
}

// The operation fields of a TEV colour or alpha word.
void put_tev_op(uint32_t& word, uint32_t op, uint32_t bias, uint32_t scale, bool clamp, uint32_t out) {
  put_field(word, 18, 1, op & 1);
  if (op <= 1) {
    put_field(word, 16, 2, bias);
    put_field(word, 20, 2, scale);
  } else {
    // Comparisons: bias 3 marks them, the scale field holds the kind.
    put_field(word, 16, 2, 3);
    // For op 13, bit 18 takes the low bit, 1, and this field takes 13 >> 1 & 3 = 2. The caller's
    // bias and scale are ignored here, because a comparison needs both fields for itself.
    put_field(word, 20, 2, op >> 1 & 3);
  }
  put_field(word, 19, 1, clamp);
  put_field(word, 22, 2, out);
}

// The two words of a TEV colour register pair: low channel and high channel
// at bits 0 and 12, bit 23 for the constant registers.
void send_tev_color(uint32_t reg, uint32_t red, uint32_t alpha, uint32_t blue, uint32_t green, uint32_t width,
                    bool konst) {
  // Without the mask a wide or negative channel would spill into its neighbour: at width 11 a red
  // of -1 arrives as 0xFFFF and is cut to 0x7FF. Alpha then ends at bit 22, just below the
  // constant flag.
  const uint32_t mask = (1u << width) - 1;
  const uint32_t k = konst ? 1u << 23 : 0;
  // Each pair takes two neighbouring registers, so reg 2 uses 0xE4 and 0xE5. Colour and constant
  // registers share these numbers and are told apart by bit 23 alone.
  const auto first = static_cast<uint8_t>(0xE0 + 2 * reg);
  fifo_packets()
      .bp(first, (red & mask) | (alpha & mask) << 12 | k)
      .bp(static_cast<uint8_t>(first + 1), (blue & mask) | (green & mask) << 12 | k);
  __gx->bpSent = 1;
}

// The top 20 bits of a float's pattern, as the fog registers hold A and C.
uint32_t float20(float v) { return std::bit_cast<uint32_t>(v) >> 12; }

uint32_t bits_of_color(GXColor c) { return uint32_t{c.r} << 16 | uint32_t{c.g} << 8 | c.b; }

}  // namespace

extern "C" {

void GXSetTevColorIn(uint32_t stage, uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
  if (!stage_in_range("GXSetTevColorIn", stage)) {
    return;
  }
  // The inputs and the operation of a stage share one word, so this and GXSetTevColorOp work in
  // either order: each resends the other's last fields.
  put_tev_inputs(__gx->tevc[stage], 12, 4, a, b, c, d);
  send(__gx->tevc[stage]);
}

void GXSetTevAlphaIn(uint32_t stage, uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
  if (!stage_in_range("GXSetTevAlphaIn", stage)) {
    return;
  }
  put_tev_inputs(__gx->teva[stage], 13, 3, a, b, c, d);
  send(__gx->teva[stage]);
}

void GXSetTevColorOp(uint32_t stage, uint32_t op, uint32_t bias, uint32_t scale, bool clamp, uint32_t out) {
  if (!stage_in_range("GXSetTevColorOp", stage)) {
    return;
  }
  put_tev_op(__gx->tevc[stage], op, bias, scale, clamp, out);
  send(__gx->tevc[stage]);
}

void GXSetTevAlphaOp(uint32_t stage, uint32_t op, uint32_t bias, uint32_t scale, bool clamp, uint32_t out) {
  if (!stage_in_range("GXSetTevAlphaOp", stage)) {
    return;
  }
  put_tev_op(__gx->teva[stage], op, bias, scale, clamp, out);
  send(__gx->teva[stage]);
}

// Builds a preset from the four setters above, replacing the stage's earlier operations. A mode
// outside 0 to 4 leaves the inputs as they were and still resets the operations.
void GXSetTevOp(uint32_t stage, uint32_t mode) {
  if (!stage_in_range("GXSetTevOp", stage)) {
    return;
  }
  // Stage 0 starts from the rasterised colour, the others from the
  // previous stage's output.
  const uint32_t c = stage == 0 ? kCcRasC : kCcPrev;
  const uint32_t a = stage == 0 ? kCaRasA : kCaPrev;
  switch (mode) {
    case 0:  // modulate
      // A stage computes d + (1 - c) * a + c * b. With a and d zero, only texture times incoming
      // colour is left.
      GXSetTevColorIn(stage, kCcZero, kCcTexC, c, kCcZero);
      GXSetTevAlphaIn(stage, kCaZero, kCaTexA, a, kCaZero);
      break;
    case 1:  // decal
      // Texture alpha is the weight: at 0 the incoming colour stays, at full alpha the texel
      // replaces it. Alpha itself passes through d.
      GXSetTevColorIn(stage, c, kCcTexC, kCcTexA, kCcZero);
      GXSetTevAlphaIn(stage, kCaZero, kCaZero, kCaZero, a);
      break;
    case 2:  // blend
      GXSetTevColorIn(stage, c, kCcOne, kCcTexC, kCcZero);
      GXSetTevAlphaIn(stage, kCaZero, kCaTexA, a, kCaZero);
      break;
    case 3:  // replace
      GXSetTevColorIn(stage, kCcZero, kCcZero, kCcZero, kCcTexC);
      GXSetTevAlphaIn(stage, kCaZero, kCaZero, kCaZero, kCaTexA);
      break;
    case 4:  // pass colour
      GXSetTevColorIn(stage, kCcZero, kCcZero, kCcZero, c);
      GXSetTevAlphaIn(stage, kCaZero, kCaZero, kCaZero, a);
      break;
    default:
      break;
  }
  // A plain add without bias or scaling, clamped and written to register 0, which the next stage
  // reads as its previous output.
  GXSetTevColorOp(stage, 0, 0, 0, true, 0);
  GXSetTevAlphaOp(stage, 0, 0, 0, true, 0);
}

void GXSetTevColor(uint32_t reg, GXColor color) { send_tev_color(reg, color.r, color.a, color.b, color.g, 8, false); }

void GXSetTevColorS10(uint32_t reg, GXColorS10 color) {
  send_tev_color(reg, static_cast<uint16_t>(color.r), static_cast<uint16_t>(color.a), static_cast<uint16_t>(color.b),
                 static_cast<uint16_t>(color.g), 11, false);
}

void GXSetTevKColor(uint32_t reg, GXColor color) { send_tev_color(reg, color.r, color.a, color.b, color.g, 8, true); }

void GXSetTevKColorSel(uint32_t stage, uint32_t sel) {
  if (!stage_in_range("GXSetTevKColorSel", stage)) {
    return;
  }
  // One word serves two stages: stage 5 uses tevKsel[2] and, being odd, bit 14. The low 4 bits of
  // the word belong to the swap tables, so they must survive this write.
  uint32_t& word = __gx->tevKsel[stage / 2];
  put_field(word, stage % 2 == 0 ? 4 : 14, 5, sel);
  send(word);
}

void GXSetTevKAlphaSel(uint32_t stage, uint32_t sel) {
  if (!stage_in_range("GXSetTevKAlphaSel", stage)) {
    return;
  }
  uint32_t& word = __gx->tevKsel[stage / 2];
  put_field(word, stage % 2 == 0 ? 9 : 19, 5, sel);
  send(word);
}

void GXSetTevSwapMode(uint32_t stage, uint32_t rasSel, uint32_t texSel) {
  if (!stage_in_range("GXSetTevSwapMode", stage)) {
    return;
  }
  uint32_t& word = __gx->teva[stage];
  put_field(word, 0, 2, rasSel);
  put_field(word, 2, 2, texSel);
  send(word);
}

void GXSetTevSwapModeTable(uint32_t table, uint32_t red, uint32_t green, uint32_t blue, uint32_t alpha) {
  if (table >= 4) {
    warn_out_of_range("GXSetTevSwapModeTable", "swap table", table, 3);
    return;
  }
  // A table spans two words, red and green in the even one, blue and alpha in the odd one; table 3
  // uses words 6 and 7. The constant selectors above them are kept.
  uint32_t& first = __gx->tevKsel[2 * table];
  put_field(first, 0, 2, red);
  put_field(first, 2, 2, green);
  send(first);
  uint32_t& second = __gx->tevKsel[2 * table + 1];
  put_field(second, 0, 2, blue);
  put_field(second, 2, 2, alpha);
  send(second);
}

void GXSetTevOrder(uint32_t stage, uint32_t texCoord, uint32_t map, uint32_t channel) {
  if (!stage_in_range("GXSetTevOrder", stage)) {
    return;
  }
  GXShadowData& gx = *__gx;
  gx.texmapId[stage] = map;
  uint32_t coord = texCoord;
  // The 3-bit field has no code for "none", so a coordinate such as 0xFF is sent as 0 and recorded
  // by clearing the stage's bit in tcsManEnab.
  if (static_cast<int32_t>(texCoord) > 7) {
    gx.tcsManEnab &= ~(1u << stage);
    coord = 0;
  } else {
    gx.tcsManEnab |= 1u << stage;
  }
  // Bit 8 of map turns the texture off but keeps its number: 0x103 gives field 3 with enable 0,
  // plain 3 gives field 3 with enable 1, and 0xFF gives field 0 with enable 0.
  uint32_t mapField = map & ~0x100u;
  if (mapField >= 8) {
    mapField = 0;
  }
  const bool enable = map != 0xFF && (map & 0x100) == 0;
  // Channels past the table (not valid input) read as zero, like none.
  const uint32_t ras = channel < c2r.size() ? c2r[channel] : kRasZero;
  // Two stages share a word: stage 3 writes tref[1] with its map at bit 12, coordinate at 15,
  // enable at 18 and colour at 19.
  uint32_t& word = gx.tref[stage / 2];
  const uint32_t base = stage % 2 == 0 ? 0 : 12;
  put_field(word, base, 3, mapField);
  put_field(word, base + 3, 3, coord);
  put_field(word, base + 6, 1, enable);
  put_field(word, base + 7, 3, ras);
  send(word);
  gx.dirtyState |= kDirtySUTex;
}

void GXSetNumTevStages(uint8_t count) {
  // The field holds the count less one, so 1 to 16 stages fit 4 bits as 0 to 15. Only the dirty
  // flag makes the next flush send the change.
  put_field(__gx->genMode, 10, 4, uint32_t{count} - 1);
  __gx->dirtyState |= kDirtyGenMode;
}

void GXSetAlphaCompare(uint32_t comp0, uint8_t ref0, uint32_t op, uint32_t comp1, uint8_t ref1) {
  const uint32_t value = uint32_t{ref0} | uint32_t{ref1} << 8 | (comp0 & 7) << 16 | (comp1 & 7) << 19 | (op & 3) << 22;
  send(0xF3000000u | value);
}

void GXSetZTexture(uint32_t op, uint32_t format, uint32_t bias) {
  const uint32_t code = format == 0x11 ? 0 : format == 0x13 ? 1 : 2;  // Z8, Z16, others (Z24X8)
  fifo_packets().bp(0xF4, bias & 0xFFFFFF).bp(0xF5, (op << 2 & 0xC) | code);
  __gx->bpSent = 1;
}

void GXSetFog(uint32_t type, float startZ, float endZ, float nearZ, float farZ, GXColor color) {
  // These values stand when a plane pair or the fog range is empty, which avoids a division by
  // zero. In perspective they go out as A and C 0, mantissa 4194319 and shift 1.
  float a = 0.0f;
  float b = 0.5f;
  float c = 0.0f;
  uint32_t mantissa = 0;
  uint32_t shift = 0;
  const bool degenerate = farZ == nearZ || endZ == startZ;
  if ((type & 8) != 0) {
    // Orthographic: linear in depth.
    if (!degenerate) {
      const float range = 1.0f / (endZ - startZ);
      a = (farZ - nearZ) * range;
      c = (startZ - nearZ) * range;
    }
  } else {
    if (!degenerate) {
      const float depth = farZ - nearZ;
      const float span = endZ - startZ;
      const float product = farZ * nearZ;
      // With near 1, far 5, start 1 and end 3, A is 5 / (4 * 2) = 0.625, B is 5 / 4 = 1.25 and C
      // is 1 / 2 = 0.5.
      a = product / (depth * span);
      b = farZ / depth;
      c = startZ / span;
    }
    // B as a mantissa in [0.5, 1] and a shift. A non-finite B (from
    // infinite or NaN planes) would never leave the first loop.
    int e = 0;
    if (std::isfinite(b)) {
      while (b > 1.0f) {
        b = b * 0.5f;
        ++e;
      }
      // The test against 0 keeps a zero B, from a far plane at 0, from doubling for ever; a
      // negative B passes both loops unchanged.
      while (b > 0.0f && b < 0.5f) {
        b = b + b;
        --e;
      }
    }
    // A is scaled down by the same power of two as the shift sent for B, so this must follow the
    // loops that settle e. In the example B became 0.625 with e = 1, so A is 0.625 / 4 = 0.15625
    // and the shift is 2.
    a = static_cast<float>(std::ldexp(static_cast<double>(a), -(e + 1)));
    mantissa = static_cast<uint32_t>(trunc_to_i32(b * 8388638.0f)) & 0xFFFFFF;
    shift = static_cast<uint32_t>(e + 1) & 0x1F;
  }
  fifo_packets()
      .bp(0xEE, float20(a))
      .bp(0xEF, mantissa)
      .bp(0xF0, shift)
      .bp(0xF1, float20(c) | ((type & 8) != 0 ? 1u << 20 : 0) | (type & 7) << 21)
      .bp(0xF2, bits_of_color(color));
  __gx->bpSent = 1;
}

void GXSetFogColor(GXColor color) { send(0xF2000000u | bits_of_color(color)); }

void GXSetFogRangeAdj(bool enable, uint16_t center, const uint16_t table[10]) {
  auto packets = fifo_packets();
  // The table is read only when enable is set. Its ten entries are cut to 12 bits and packed in
  // pairs, from entries 0 and 1 in 0xE9 to 8 and 9 in 0xED.
  if (enable) {
    for (uint32_t k = 0; k < 5; ++k) {
      packets.bp(static_cast<uint8_t>(0xE9 + k), (table[2 * k] & 0xFFFu) | (table[2 * k + 1] & 0xFFFu) << 12);
    }
  }
  // The mask clears bit 10, so adding 1024 sets it as the enable flag and cannot carry. Center 320
  // gives 662, or 1686 when enabled.
  packets.bp(0xE8, ((uint32_t{center} + 342) & 0x1FBFF) + (enable ? 1024 : 0));
  __gx->bpSent = 1;
}

void GXSetIndTexOrder(uint32_t indStage, uint32_t texCoord, uint32_t map) {
  GXShadowData& gx = *__gx;
  // The four stages share iref, 6 bits each: stage 2 has its map at bit 12 and its coordinate at
  // 15. A later stage changes no field, yet the word is still sent.
  if (indStage < 4) {
    put_field(gx.iref, 6 * indStage, 3, map);
    put_field(gx.iref, 6 * indStage + 3, 3, texCoord);
  }
  send(gx.iref);
  gx.dirtyState |= kDirtySUTex | kDirtyBPMask;
}

void GXSetIndTexCoordScale(uint32_t indStage, uint32_t scaleS, uint32_t scaleT) {
  GXShadowData& gx = *__gx;
  const auto k = static_cast<int32_t>(indStage);
  if (k < 0) {
    send(gx.indTexScale[0]);
    return;
  }
  if (k > 3) {
    send(gx.indTexScale[1]);
    return;
  }
  uint32_t& word = gx.indTexScale[k / 2];
  const uint32_t base = k % 2 == 0 ? 0 : 8;
  put_field(word, base, 4, scaleS);
  put_field(word, base + 4, 4, scaleT);
  send(word);
}

void GXSetIndTexMtx(uint32_t id, const float m[2][3], int8_t scaleExp) {
  // Three groups of ids name the same three matrices: 2, 6 and 10 all give index 1. Ids outside
  // the groups fall back to index 0.
  uint32_t index = 0;
  if (id >= 1 && id <= 3) {
    index = id - 1;
  } else if (id >= 5 && id <= 7) {
    index = id - 5;
  } else if (id >= 9 && id <= 11) {
    index = id - 9;
  }
  // The biased exponent is split over the three words, two bits each, lowest first. For scaleExp 0
  // it is 17, binary 010001, so the words get 1, 0 and 1.
  const auto e = static_cast<uint8_t>(scaleExp + 17);
  // Coefficients become 11-bit two's complement in 1024ths: 0.5 gives 512 and -0.5 gives 0x600.
  const auto v = [](float f) { return static_cast<uint32_t>(trunc_to_i32(f * 1024.0f)) & 0x7FF; };
  const auto reg = static_cast<uint8_t>(6 + 3 * index);
  fifo_packets()
      .bp(reg, v(m[0][0]) | v(m[1][0]) << 11 | (e & 3u) << 22)
      .bp(static_cast<uint8_t>(reg + 1), v(m[0][1]) | v(m[1][1]) << 11 | (e >> 2 & 3u) << 22)
      .bp(static_cast<uint8_t>(reg + 2), v(m[0][2]) | v(m[1][2]) << 11 | (e >> 4 & 3u) << 22);
  __gx->bpSent = 1;
}

void GXSetNumIndStages(uint8_t count) {
  put_field(__gx->genMode, 16, 3, count);
  __gx->dirtyState |= kDirtyBPMask | kDirtyGenMode;
}

void GXSetTevIndirect(uint32_t stage, uint32_t indStage, uint32_t format, uint32_t biasSel, uint32_t matrix,
                      uint32_t wrapS, uint32_t wrapT, bool addPrev, bool utcLod, uint32_t alphaSel) {
  // No shadow is kept for this register, so each call replaces the stage's whole indirect setup,
  // including fields a wrapper passes as 0.
  uint32_t value = 0;
  put_field(value, 0, 2, indStage);
  put_field(value, 2, 2, format);
  put_field(value, 4, 3, biasSel);
  put_field(value, 7, 2, alphaSel);
  put_field(value, 9, 4, matrix);
  put_field(value, 13, 3, wrapS);
  put_field(value, 16, 3, wrapT);
  put_field(value, 19, 1, utcLod);
  put_field(value, 20, 1, addPrev);
  fifo_packets().bp(static_cast<uint8_t>(0x10 + stage), value);
  __gx->bpSent = 1;
}

void GXSetTevDirect(uint32_t stage) {
  fifo_packets().bp(static_cast<uint8_t>(0x10 + stage), 0);
  __gx->bpSent = 1;
}

void GXSetTevIndWarp(uint32_t stage, uint32_t indStage, bool signedOffsets, bool replaceMode, uint32_t matrix) {
  const uint32_t wrap = replaceMode ? 6 : 0;
  GXSetTevIndirect(stage, indStage, 0, signedOffsets ? 7 : 0, matrix, wrap, wrap, false, false, 0);
}

void GXSetTevIndRepeat(uint32_t stage) { GXSetTevIndirect(stage, 0, 0, 0, 0, 6, 6, true, false, 0); }

void GXSetTevIndBumpXYZ(uint32_t stage, uint32_t indStage, uint32_t matrix) {
  GXSetTevIndirect(stage, indStage, 0, 7, matrix, 0, 0, false, false, 0);
}

void GXSetTevIndBumpST(uint32_t stage, uint32_t indStage, uint32_t matrix) {
  const bool known = matrix >= 1 && matrix <= 3;
  // Matrix 2 becomes id 6 for the first stage and 10 for the second, the S and T forms of the same
  // matrix.
  const uint32_t s = known ? matrix + 4 : 0;
  const uint32_t t = known ? matrix + 8 : 0;
  // The effect takes three stages in a row. The first applies the S form, the second adds the T
  // form to that result through addPrev, and the third has no matrix and only adds the sum to its
  // own coordinate.
  GXSetTevIndirect(stage, indStage, 0, 7, s, 6, 6, false, false, 0);
  GXSetTevIndirect(stage + 1, indStage, 0, 7, t, 6, 6, true, false, 0);
  GXSetTevIndirect(stage + 2, indStage, 0, 0, 0, 0, 0, true, false, 0);
}

void GXSetTevIndTile(uint32_t stage, uint32_t indStage, uint16_t tileSizeS, uint16_t tileSizeT,
                     uint16_t tileSpacingS, uint16_t tileSpacingT, uint32_t format, uint32_t matrix,
                     uint32_t biasSel, uint32_t alphaSel) {
  float m[2][3] = {{0.0f, 0.0f, 0.0f}, {0.0f, 0.0f, 0.0f}};
  int8_t exponent = 0;
  if (biasSel == 1 || biasSel == 3 || biasSel == 5 || biasSel == 7) {
    m[0][0] = static_cast<float>(tileSizeS);
    exponent = static_cast<int8_t>(tileSpacingS);
  }
  if (biasSel == 2 || biasSel == 3 || biasSel == 6 || biasSel == 7) {
    m[1][1] = static_cast<float>(tileSizeT);
    exponent = static_cast<int8_t>(tileSpacingT);
  }
  const uint32_t wrapS = tileSpacingS >= 4 && tileSpacingS <= 8 ? 9u - tileSpacingS : 6u;
  const uint32_t wrapT = tileSpacingT >= 4 && tileSpacingT <= 8 ? 9u - tileSpacingT : 6u;
  GXSetIndTexMtx(matrix, m, exponent);
  GXSetTevIndirect(stage, indStage, format, biasSel, matrix, wrapS, wrapT, false, false, alphaSel);
}

void GXSetBlendMode(uint32_t type, uint32_t srcFactor, uint32_t dstFactor, uint32_t logicOp) {
  uint32_t& word = __gx->cmode0;
  // Type 3 sets the blend enable in bit 0 as well as its own bit 11, while type 2 sets bit 1
  // alone. Dither and the update flags in bits 2 to 4 are left as they are.
  put_field(word, 0, 1, type == 1 || type == 3);
  put_field(word, 1, 1, type == 2);
  put_field(word, 11, 1, type == 3);
  put_field(word, 5, 3, dstFactor);
  put_field(word, 8, 3, srcFactor);
  put_field(word, 12, 4, logicOp);
  send(word);
}

void GXSetDither(bool dither) {
  put_field(__gx->cmode0, 2, 1, dither);
  send(__gx->cmode0);
}

void GXSetColorUpdate(bool update) {
  put_field(__gx->cmode0, 3, 1, update);
  send(__gx->cmode0);
}

void GXSetAlphaUpdate(bool update) {
  put_field(__gx->cmode0, 4, 1, update);
  send(__gx->cmode0);
}

void GXSetZMode(bool enable, uint32_t func, bool update) {
  uint32_t& word = __gx->zmode;
  put_field(word, 0, 1, enable);
  put_field(word, 1, 3, func);
  put_field(word, 4, 1, update);
  send(word);
}

void GXSetZCompLoc(bool beforeTexturing) {
  put_field(__gx->peCtrl, 6, 1, beforeTexturing);
  send(__gx->peCtrl);
}

void GXSetDstAlpha(bool enable, uint8_t alpha) {
  uint32_t& word = __gx->cmode1;
  put_field(word, 0, 8, alpha);
  put_field(word, 8, 1, enable);
  send(word);
}

void GXSetPixelFmt(uint32_t pixelFormat, uint32_t zFormat) {
  uint32_t engineFormat = 0;
  if (pixelFormat <= 3) {
    engineFormat = pixelFormat;
  } else if (pixelFormat <= 6) {
    engineFormat = 4;  // Y8, U8, V8
  } else if (pixelFormat == 7) {
    engineFormat = 5;  // YUV420
  } else {
    Log.fatal("GXSetPixelFmt: unsupported pixel format {}", pixelFormat);
  }
  GXShadowData& gx = *__gx;
  // Working on a copy allows the comparison below, so an unchanged format sends no peCtrl word.
  // Starting from the shadow keeps the bit set by GXSetZCompLoc.
  uint32_t control = gx.peCtrl;
  put_field(control, 0, 3, engineFormat);
  put_field(control, 3, 3, zFormat);
  if (control != gx.peCtrl) {
    gx.peCtrl = control;
    send(control);
    put_field(gx.genMode, 9, 1, pixelFormat == 2);  // RGB565_Z16
    gx.dirtyState |= kDirtyGenMode;
  }
  // Formats 4, 5 and 6 share engine format 4, so a switch among them leaves peCtrl unchanged.
  // Their code in cmode1, 0, 1 or 2, tells them apart and is therefore sent outside the
  // comparison.
  if (pixelFormat >= 4 && pixelFormat <= 6) {
    put_field(gx.cmode1, 9, 2, pixelFormat & 3);
    send(gx.cmode1);
  }
}

void GXSetScissor(uint32_t left, uint32_t top, uint32_t width, uint32_t height) {
  GXShadowData& gx = *__gx;
  // Edges are stored with an offset of 342, and the far edges are inclusive, hence 341. Left 0
  // with width 640 gives 342 and 981; top 0 with height 480 gives 342 and 821.
  put_field(gx.suScis0, 0, 11, top + 342);
  put_field(gx.suScis0, 12, 11, left + 342);
  put_field(gx.suScis1, 0, 11, top + height + 341);
  put_field(gx.suScis1, 12, 11, left + width + 341);
  fifo_packets().bp(gx.suScis0).bp(gx.suScis1);
  gx.bpSent = 1;
}

void GXSetCullMode(uint32_t mode) {
  // The register's codes for front and back are the other way round.
  const uint32_t hw = mode == 1 ? 2 : mode == 2 ? 1 : mode;
  put_field(__gx->genMode, 14, 2, hw);
  __gx->dirtyState |= kDirtyGenMode;
}

void GXSetClipMode(uint32_t mode) {
  fifo_packets().xf(0x1005, {mode});
  __gx->bpSent = 1;
}

void GXSetCoPlanar(bool enable) {
  GXShadowData& gx = *__gx;
  // Other genMode changes may still be waiting for the flush. The mask holds them back here, and
  // dirtyState is left alone so that they are sent later.
  put_field(gx.genMode, 19, 1, enable);
  // The mask makes the next write change bit 19 only.
  fifo_packets().bp(0xFE, 0x080000).bp(gx.genMode);
}

void GXSetFieldMask(bool oddMask, bool evenMask) { send(0x44000000u | uint32_t{evenMask} | uint32_t{oddMask} << 1); }

void GXSetFieldMode(bool fieldMode, bool halfAspectRatio) {
  GXShadowData& gx = *__gx;
  put_field(gx.lpSize, 22, 1, halfAspectRatio);
  fifo_packets().bp(gx.lpSize);
  __GXFlushTextureState();
  fifo_packets().bp(0x68, fieldMode);
  __GXFlushTextureState();
}

}  // extern "C"
