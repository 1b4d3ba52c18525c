// Light objects and the colour-channel registers of the GX API. The light
// functions fill a caller's GXLightObj in host memory (no packets); the load
// and channel setters append XF loads that the command processor decodes
// into the GX state's lights and channels.
#include "easel/gx/gx_api.h"
#include "easel/gx/shadow.h"

#include <bit>
#include <cmath>

using easel::gx::fifo_packets;

namespace {

// XF registers of the two channels' colours and the four channel controls.
constexpr uint16_t kXfAmbColor0 = 0x100A;
constexpr uint16_t kXfMatColor0 = 0x100C;
constexpr uint16_t kXfChanCtrl0 = 0x100E;
constexpr uint16_t kXfNumChans = 0x1009;
constexpr uint16_t kXfLights = 0x600;

// Position of a specular light: far away along the negated direction.
constexpr float kSpecularDistance = 1048576.0f;

// The colour as a big-endian word: red in bits 24-31.
uint32_t color_word(GXColor c) {
  return uint32_t{c.r} << 24 | uint32_t{c.g} << 16 | uint32_t{c.b} << 8 | c.a;
}

// Channel 0 for GX_COLOR0, GX_ALPHA0 and GX_COLOR0A0; 1 for every other
// value.
uint32_t colour_register_of(uint32_t channel) { return channel == 0 || channel == 2 || channel == 4 ? 0 : 1; }

}  // namespace

extern "C" {

void GXInitLightColor(GXLightObj* light, GXColor color) {
  light->color[0] = color.r;
  light->color[1] = color.g;
  light->color[2] = color.b;
  light->color[3] = color.a;
}

void GXInitLightAttn(GXLightObj* light, float a0, float a1, float a2, float k0, float k1, float k2) {
  GXInitLightAttnA(light, a0, a1, a2);
  GXInitLightAttnK(light, k0, k1, k2);
}

void GXInitLightAttnA(GXLightObj* light, float a0, float a1, float a2) {
  light->a[0] = a0;
  light->a[1] = a1;
  light->a[2] = a2;
}

void GXInitLightAttnK(GXLightObj* light, float k0, float k1, float k2) {
  light->k[0] = k0;
  light->k[1] = k1;
  light->k[2] = k2;
}

void GXInitLightPos(GXLightObj* light, float x, float y, float z) {
  light->pos[0] = x;
  light->pos[1] = y;
  light->pos[2] = z;
}

void GXInitLightDir(GXLightObj* light, float nx, float ny, float nz) {
  light->dir[0] = -nx;
  light->dir[1] = -ny;
  light->dir[2] = -nz;
}

void GXInitLightSpot(GXLightObj* light, float cutoff, uint32_t spotFunc) {
  // Off outside (0, 90] degrees; a NaN cutoff is not above 0.
  if (!(cutoff > 0.0f) || cutoff > 90.0f) {
    spotFunc = 0;
  }
  // Degrees to radians with the single-precision constant the SDK uses.
  const float radians = cutoff * std::bit_cast<float>(0x3C8EFA36u);
  const float c = std::cos(radians);
  const float b = 1.0f - c;
  const float r = 1.0f / b;
  const float bb = b * b;
  const float s = 1.0f / bb;
  float a0 = 1.0f;
  float a1 = 0.0f;
  float a2 = 0.0f;
  switch (spotFunc) {
    case 1:  // flat
      a0 = -1000.0f * c;
      a1 = 1000.0f;
      a2 = 0.0f;
      break;
    case 2:  // cosine
      a0 = -c * r;
      a1 = r;
      a2 = 0.0f;
      break;
    case 3:  // cosine squared
      a0 = 0.0f;
      a1 = -c * r;
      a2 = r;
      break;
    case 4: {  // sharp
      const float cm2 = c - 2.0f;
      const float cm2c = cm2 * c;
      a0 = cm2c * s;
      a1 = 2.0f * s;
      a2 = -1.0f / bb;
      break;
    }
    case 5: {  // ring 1
      const float m4c = -4.0f * c;
      const float c4 = 4.0f * c;
      const float c4p4 = c4 + 4.0f;
      a0 = m4c * s;
      a1 = c4p4 * s;
      a2 = -4.0f * s;
      break;
    }
    case 6: {  // ring 2
      const float c2 = 2.0f * c;
      const float c2c = c2 * c;
      const float c2cs = c2c * s;
      const float c4 = 4.0f * c;
      a0 = 1.0f - c2cs;
      a1 = c4 * s;
      a2 = -2.0f * s;
      break;
    }
    default:
      break;
  }
  GXInitLightAttnA(light, a0, a1, a2);
}

void GXInitLightDistAttn(GXLightObj* light, float refDistance, float refBrightness, uint32_t distFunc) {
  const float d = refDistance;
  const float br = refBrightness;
  // Off for a brightness outside [0, 1) or a negative distance; NaNs fail
  // the range tests and count as off too.
  if (!(br >= 0.0f) || !(br < 1.0f) || !(d >= 0.0f)) {
    distFunc = 0;
  }
  float k1 = 0.0f;
  float k2 = 0.0f;
  switch (distFunc) {
    case 1: {  // gentle
      const float brd = br * d;
      k1 = (1.0f - br) / brd;
      break;
    }
    case 2: {  // medium
      const float half = 0.5f * br;
      const float numerator = 0.5f - half;
      const float brd = br * d;
      const float brdd = brd * d;
      k1 = numerator / brd;
      k2 = numerator / brdd;
      break;
    }
    case 3: {  // steep
      const float dd = d * d;
      const float ddbr = dd * br;
      k2 = (1.0f - br) / ddbr;
      break;
    }
    default:
      break;
  }
  GXInitLightAttnK(light, 1.0f, k1, k2);
}

void GXInitSpecularDir(GXLightObj* light, float nx, float ny, float nz) {
  const float hz = 1.0f - nz;
  const float xx = nx * nx;
  const float yy = ny * ny;
  const float zz = hz * hz;
  const float sum = xx + yy + zz;
  const float m = sum != 0.0f ? 1.0f / std::sqrt(sum) : sum;
  light->pos[0] = -kSpecularDistance * nx;
  light->pos[1] = -kSpecularDistance * ny;
  light->pos[2] = -kSpecularDistance * nz;
  light->dir[0] = -nx * m;
  light->dir[1] = -ny * m;
  light->dir[2] = hz * m;
}

void GXInitSpecularDirHA(GXLightObj* light, float nx, float ny, float nz, float hx, float hy, float hz) {
  light->pos[0] = -kSpecularDistance * nx;
  light->pos[1] = -kSpecularDistance * ny;
  light->pos[2] = -kSpecularDistance * nz;
  light->dir[0] = hx;
  light->dir[1] = hy;
  light->dir[2] = hz;
}

void GXLoadLightObjImm(const GXLightObj* light, uint32_t lightMask) {
  // The light of a one-bit mask, the highest of a wider one. A mask of 0
  // names no light; it loads light 0 rather than an undefined slot.
  const uint32_t n = lightMask == 0 ? 0 : static_cast<uint32_t>(std::bit_width(lightMask)) - 1;
  const auto f = [](float v) { return std::bit_cast<uint32_t>(v); };
  const uint32_t color = uint32_t{light->color[0]} << 24 | uint32_t{light->color[1]} << 16 |
                         uint32_t{light->color[2]} << 8 | light->color[3];
  fifo_packets().xf(static_cast<uint16_t>(kXfLights + 16 * n),
                    {0, 0, 0, color, f(light->a[0]), f(light->a[1]), f(light->a[2]), f(light->k[0]), f(light->k[1]),
                     f(light->k[2]), f(light->pos[0]), f(light->pos[1]), f(light->pos[2]), f(light->dir[0]),
                     f(light->dir[1]), f(light->dir[2])});
}

void GXSetChanAmbColor(uint32_t channel, GXColor color) {
  const uint32_t k = colour_register_of(channel);
  __gx->ambColor[k] = color_word(color);
  fifo_packets().xf(static_cast<uint16_t>(kXfAmbColor0 + k), {color_word(color)});
  __gx->bpSent = 0;
}

void GXSetChanMatColor(uint32_t channel, GXColor color) {
  const uint32_t k = colour_register_of(channel);
  __gx->matColor[k] = color_word(color);
  fifo_packets().xf(static_cast<uint16_t>(kXfMatColor0 + k), {color_word(color)});
  __gx->bpSent = 0;
}

void GXSetNumChans(uint8_t count) {
  GXShadowData& gx = *__gx;
  gx.genMode = (gx.genMode & ~0x70u) | (uint32_t{count} << 4 & 0x70u);
  fifo_packets().xf(kXfNumChans, {count});
  gx.dirtyState |= kDirtyGenMode;
}

void GXSetChanCtrl(uint32_t channel, bool enable, uint32_t ambSrc, uint32_t matSrc, uint32_t lightMask,
                   uint32_t diffFn, uint32_t attnFn) {
  // Arguments are combined as given: like the SDK's, wider values reach
  // the neighbouring fields (the word holds no register number).
  const uint32_t diffuse = attnFn == 0 ? 0 : diffFn;
  const uint32_t word = matSrc | uint32_t{enable} << 1 | (lightMask & 0xF) << 2 | ambSrc << 6 | diffuse << 7 |
                        uint32_t{attnFn != 2} << 9 | uint32_t{attnFn != 0} << 10 | (lightMask >> 4) << 11;
  auto packets = fifo_packets();
  if (channel == 4 || channel == 5) {
    // A colour-and-alpha channel sets both of its controls.
    const auto first = static_cast<uint16_t>(kXfChanCtrl0 + channel - 4);
    packets.xf(first, {word});
    __gx->bpSent = 0;
    packets.xf(static_cast<uint16_t>(first + 2), {word});
  } else {
    packets.xf(static_cast<uint16_t>(kXfChanCtrl0 + channel), {word});
  }
  __gx->bpSent = 0;
}

}  // extern "C"
